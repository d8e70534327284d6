// CDiskListCtrlInner: the list body under the header. It owns the columns, reads rows from
// the model (not owned), and handles selection, keys, scrolling, sorting and painting; rows
// and cells are drawn by objects made for the moment (disk_list_row.h).
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QPixmap>
#include <functional>
#include <memory>
#include <vector>

#include "ui/list_ctrl/list_column.h"

class CColumnHeadCtrl;
class CFSListCtrl;
class IListModel;
enum class ListEvent;

class CDiskListCtrlInner : public QAbstractScrollArea {
public:
    static constexpr int kDefaultRowHeight = 20;
    static constexpr int kLineStep = 10;

    CDiskListCtrlInner(CFSListCtrl* outer, QWidget* parent);
    ~CDiskListCtrlInner() override;

    void SetHeader(CColumnHeadCtrl* h) { header = h; }
    CColumnHeadCtrl* Header() const { return header; }

    IListModel* Model() const { return model; }
    // Takes a new model (not owned): ranges anew, the current sort applied, no selection.
    void SetModel(IListModel* next);
    int RowCount() const;

    void SetRowHeight(int pixels);
    int RowHeight() const { return rowHeight; }

    // Adds a column and its header button; returns the column's index.
    int AddColumn(const QString& title, int kind, int width, int textFlag = 0,
                  std::unique_ptr<IColumnFormatter> formatter = nullptr);
    const std::vector<std::unique_ptr<CListColumn>>& Columns() const { return columns; }
    const CListColumn* ColumnOf(int index) const;
    void SetColumnElide(int index, Qt::TextElideMode mode);

    // Shown inside the empty list, centred.
    void SetEmptyText(const QString& text);
    const QString& EmptyText() const { return emptyText; }
    // The tooltip of a model row; none when not set or empty.
    void SetToolTipSource(std::function<QString(int row)> source) { toolTipSource = std::move(source); }
    QString RowToolTip(int row) const { return toolTipSource && row >= 0 ? toolTipSource(row) : QString(); }
    // The model row under viewport point `y`, or -1.
    int RowAt(int y) const { return DisplayToModel(PositionAt(y)); }

    int SelectedRow() const { return selected; }
    // Selects model row r as a left click or an arrow key does: repaints, scrolls it into
    // view and tells the owner when the selection changed.
    void SelectRow(int r);
    // The right button's selection: no scrolling and no selection-changed message.
    void SetSelectedRowDirectly(int r);

    // The model row shown at display position `pos`, or -1; and the other way round.
    int DisplayToModel(int pos) const;
    int ModelToDisplay(int row) const;

    int SortColumn() const { return sortColumn; }
    int SortFlag() const { return sortFlag; }
    void SortBy(int columnIndex, int d);
    // A click on a column's header button: ascending for a new column, flipped for the same.
    void OnHeaderClick(int columnIndex);

    // The width of the visible columns: the horizontal scroll range.
    void SetContentWidth(int width);
    int ContentWidth() const { return contentWidth; }

    const QFont& RegularFont() const { return regular; }
    const QFont& BoldFont() const { return bold; }
    const QPixmap& Strip() const { return strip; }

    void SendToOwner(ListEvent event, int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    void UpdateVerticalRange();
    void UpdateHorizontalRange();
    // The display position under viewport y, or -1 outside the rows.
    int PositionAt(int y) const;
    void RepaintRow(int modelRow);
    void ScrollIntoView(int modelRow);
    void StepSelection(int delta);

    CFSListCtrl* outer;
    IListModel* model = nullptr;
    std::vector<std::unique_ptr<CListColumn>> columns;
    QFont regular, bold;
    CColumnHeadCtrl* header = nullptr;
    int selected = -1;
    int sortColumn = -1;  // none until a header button is clicked
    int sortFlag = 0;
    std::vector<int> displayOrder;  // used only while a sort column is set
    int rowHeight = kDefaultRowHeight;
    int contentWidth = 0;
    QPixmap strip;  // square pictures side by side, as high as the strip
    QString emptyText;
    std::function<QString(int)> toolTipSource;
};
