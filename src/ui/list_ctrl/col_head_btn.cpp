/*
 * Paints one column's header button and turns a press into either a header click or a drag.
 * OnButton begins and ends the press, OnMouseMove makes it a drag once the mouse has moved far
 * enough sideways, and OnClick passes the click to the list body unless the press ended a drag.
 * The button keeps the press state and the drag picture; the header draws the drag and changes the
 * order. Positions are control coordinates, which differ from the header widget's by the
 * horizontal scroll.
 */
#include "ui/list_ctrl/col_head_btn.h"

#include <QPainter>
#include <QPainterPath>
#include <cstdlib>

#include "ui/list_ctrl/column_head_ctrl.h"
#include "ui/list_ctrl/disk_list_inner.h"
#include "ui/list_ctrl/list_column.h"

namespace {

// A rectangular blend from #FAFAFA at the edge to #DCDCDC over the middle 80 % across and
// 60 % down, drawn as nested rectangles that step between the two.
void FillPressedShade(QPainter& p, const QRectF& frame)
{
    const QColor edge(0xFAFAFA), centre(0xDCDCDC);
    constexpr int kSteps = 8;
    p.setPen(Qt::NoPen);
    // Nine rectangles, each painted over the larger one before it. For a 100 x 20 frame the last
    // one (t = 1) is inset by 10 and 4, which leaves 80 x 12 in the centre colour.
    for (int i = 0; i <= kSteps; ++i) {
        const qreal t = qreal(i) / kSteps;
        const qreal dx = frame.width() * 0.1 * t, dy = frame.height() * 0.2 * t;
        p.setBrush(QColor::fromRgbF(edge.redF() + (centre.redF() - edge.redF()) * t,
                                    edge.greenF() + (centre.greenF() - edge.greenF()) * t,
                                    edge.blueF() + (centre.blueF() - edge.blueF()) * t));
        p.drawRect(frame.adjusted(dx, dy, -dx, -dy));
    }
}

}  // namespace

CColHeadBtn::CColHeadBtn(CColumnHeadCtrl* header, CListColumn* column, const QRect& rect)
    : CCtrl(header), column(column), header(header)
{
    this->rect = rect;
}

void CColHeadBtn::Paint(QPainter& p)
{
    const CDiskListCtrlInner* body = header->Body();
    p.save();
    if (!pressed) {
        p.setPen(QPen(QColor(0xC8, 0xC8, 0xB9, 245), 1));
        // The half pixel puts the line on the middle of a pixel column, so antialiasing does not
        // spread it over two: a button at 0 and 100 wide gets its line at 99.5, in its last
        // column.
        const qreal x = rect.x() + rect.width() - 1 + 0.5;
        p.drawLine(QPointF(x, rect.y() + 2), QPointF(x, rect.y() + rect.height() - 3));
    } else {
        const QRectF frame(rect.x() + 1, rect.y(), rect.width() - 2, rect.height() - 3);
        FillPressedShade(p, frame);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0xA4A496), 1));
        p.drawRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    const bool sorted = body->SortColumn() == column->index;
    // The sort mark starts at 6 and is 10 wide, so a title at 19 clears it by 3. The inset counts
    // on both sides, so a sorted button 30 wide has 30 - 38 = -8 left for text, hence the max with
    // 0 below.
    const int inset = sorted ? 19 : 6;
    const QRect textRect(rect.x() + inset, rect.y(), rect.width() - 2 * inset, rect.height());
    p.setFont(body->RegularFont());
    p.setPen(QColor(0x1E1E1E));
    const QString title = p.fontMetrics().elidedText(column->title, Qt::ElideRight, std::max(0, textRect.width()));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    if (sorted) {
        // The outline of a 10 x 6 triangle: up for ascending (flag 1), down otherwise.
        const qreal x = rect.x() + 6 + 0.5, y = rect.y() + 8 + 0.5;
        QPainterPath mark;
        if (body->SortFlag() == 1) {
            mark.moveTo(x + 5, y);
            mark.lineTo(x + 10, y + 6);
            mark.lineTo(x, y + 6);
        } else {
            mark.moveTo(x, y);
            mark.lineTo(x + 10, y);
            mark.lineTo(x + 5, y + 6);
        }
        mark.closeSubpath();
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x838383), 1));
        p.drawPath(mark);
    }
    p.restore();
}

void CColHeadBtn::OnButton(int x, int y, bool down)
{
    if (down) {
        // Kept relative to the button; OnMouseMove uses it both for the drag threshold and to hold
        // the picture under the mouse.
        pressPoint = QPoint(x, y) - rect.topLeft();
        pressed = true;
        dragging = false;
        // Cleared on each press, so a drag that ended earlier cannot swallow this press's click.
        dropped = false;
        header->update(header->ControlsToClient(rect));
        return;
    }
    pressed = false;
    if (dragging) {
        dragging = false;
        // Outlives the release, so that a click reported for it is ignored by OnClick.
        dropped = true;
        dragPicture = QPixmap();
        header->Drop(this, header->TargetAt(x));
    }
    header->update();
}

void CColHeadBtn::OnMouseMove(Qt::MouseButtons, int x, int)
{
    if (!pressed)
        return;
    if (!dragging) {
        // Pressed at x = 40, the drag starts at 37 or 43; smaller movements still count as a
        // click.
        if (std::abs(x - (rect.x() + pressPoint.x())) <= 2)
            return;
        dragging = true;
        // Taken once, while the button is drawn pressed and before ShowDrag tells the header of
        // the drag, so the picture holds no drop mark.
        dragPicture = header->grab(header->ControlsToClient(rect));
    }
    // Taking off the press offset keeps the grabbed spot under the mouse; y stays 0, so the
    // picture moves only sideways.
    header->ShowDrag(this, QPoint(x, 0) - QPoint(pressPoint.x(), 0), header->TargetAt(x));
}

void CColHeadBtn::OnClick()
{
    if (dropped) {
        dropped = false;
        return;
    }
    header->Body()->OnHeaderClick(column->index);
}
