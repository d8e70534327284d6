// CColumnHeadCtrl: the 24-pixel strip over the list body. Its controls are the column buttons,
// kept in display order; it scrolls sideways with the body, resizes a column from the 8
// pixels either side of its right edge, hides and shows columns from a right-click menu and
// shows where a dragged button will land.
#pragma once

#include <QCursor>
#include <QPixmap>
#include <vector>

#include "ui/list_ctrl/ctrl.h"

class CColHeadBtn;
class CDiskListCtrlInner;
class QMenu;
struct CListColumn;

class CColumnHeadCtrl : public CCtrlContainer {
public:
    static constexpr int kHeight = 24;
    static constexpr int kDividerZone = 8;

    CColumnHeadCtrl(CDiskListCtrlInner* body, QWidget* parent);

    CDiskListCtrlInner* Body() const { return body; }
    // A button for the column, from its left across its width, at the end of the display order.
    CColHeadBtn* AddButton(CListColumn* column);
    // Every button in display order, hidden ones included.
    std::vector<CColHeadBtn*> Buttons() const;
    CColHeadBtn* ButtonOf(int columnIndex) const;

    // The horizontal scroll the body applies; the header keeps its buttons over their columns.
    void SetScrollX(int x);
    int ScrollX() const { return scrollX; }

    // Lays the visible buttons out from x = 0 in display order, each keeping its width, and
    // returns the total width.
    int LayoutButtons();
    int VisibleWidth() const;

    // The column that takes the width the others leave (-1: none), never narrower than it was
    // made; FitWidth gives it the spare width of a list `width` pixels wide.
    void SetStretchColumn(int columnIndex);
    void FitWidth(int width);

    // Shows or hides the column (the one of index 0 always stays) and lays the header out again.
    void SetColumnVisible(int columnIndex, bool visible);

    // Where a dragged button lands for the mouse at control x.
    struct DropTarget {
        CColHeadBtn* button = nullptr;
        bool after = false;
    };
    DropTarget TargetAt(int x) const;
    // The drag picture at control x `left` and the drop mark at `target`.
    void ShowDrag(CColHeadBtn* dragged, const QPoint& left, const DropTarget& target);
    // Ends the drag and moves `dragged` before or after the target.
    void Drop(CColHeadBtn* dragged, const DropTarget& target);
    // The mark's bar for a target, in control coordinates (empty for none).
    static QRect DropMark(const DropTarget& target);

    QRect ClientToControls(const QRect& r) const override { return r.translated(scrollX, 0); }
    QRect ControlsToClient(const QRect& r) const override { return r.translated(-scrollX, 0); }

    // The menu that lists the columns; its actions carry the column index + 1.
    void FillColumnMenu(QMenu& menu) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The visible button whose right edge lies within the divider zone of control x, or null.
    CColHeadBtn* DividerAt(int x) const;
    void ShowColumnMenu(const QPoint& globalPos);
    void ColumnsChanged();

    CDiskListCtrlInner* body;
    int scrollX = 0;
    int stretchColumn = -1;
    int stretchBase = 0;  // its width before any stretch
    CColHeadBtn* resizing = nullptr;
    int resizeOffset = 0;  // press x minus the right edge
    CColHeadBtn* dragged = nullptr;
    QPoint dragLeft;
    DropTarget dropTarget;
};
