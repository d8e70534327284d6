// CColHeadBtn: one column's button in the header. A click sorts by its column; pressing and
// moving more than 2 pixels sideways drags it to another place in the display order.
#pragma once

#include <QPixmap>
#include <QPoint>

#include "ui/list_ctrl/ctrl.h"

class CColumnHeadCtrl;
struct CListColumn;

class CColHeadBtn : public CCtrl {
public:
    CColHeadBtn(CColumnHeadCtrl* header, CListColumn* column, const QRect& rect);

    void Paint(QPainter& surface) override;
    void OnMouseMove(Qt::MouseButtons flags, int x, int y) override;
    void OnButton(int x, int y, bool down) override;
    void OnClick() override;

    CListColumn* column;
    int minWidth = 30;

    // The state of a press.
    bool pressed = false;
    QPoint pressPoint;  // relative to the button
    bool dragging = false;
    QPixmap dragPicture;

private:
    CColumnHeadCtrl* header;
    bool dropped = false;  // the press ended a drag: its release is no click
};
