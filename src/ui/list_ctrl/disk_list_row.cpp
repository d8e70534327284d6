/*
 * Draws single rows and cells, and turns mouse buttons on a row into focus, selection and messages
 * to the owner. A row takes the horizontal extent of its cells from the header's buttons, so the
 * body follows the header's layout, and skips the cells outside the clip. Drawing expects a
 * painter in content coordinates, and a body that already has its model and header.
 */
#include "ui/list_ctrl/disk_list_row.h"

#include <QFontMetrics>

#include <QPainter>
#include <QScrollBar>

#include "ui/list_ctrl/col_head_btn.h"
#include "ui/list_ctrl/column_head_ctrl.h"
#include "ui/list_ctrl/disk_list_inner.h"
#include "ui/list_ctrl/fs_list_ctrl.h"
#include "ui/list_model.h"

void CDiskListRow::Paint(QPainter& p, const QRect& clip)
{
    const int height = body->RowHeight();
    if (modelRow == body->SelectedRow()) {
        // Starts at the scroll offset, so the mark spans the viewport however far the columns are
        // scrolled. The 1 less is for drawRect, whose one pixel pen reaches a pixel past the
        // rectangle's size.
        const QRect mark(body->horizontalScrollBar()->value(), top, body->viewport()->width() - 1, height - 1);
        p.fillRect(mark, QColor(0xDDDDDD));
        if (body->hasFocus()) {
            p.save();
            p.setPen(QPen(QColor(0x222222), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(mark);
            p.restore();
        }
    }
    const bool twoOnly = body->Model()->ShowsTwoColumnsOnly(modelRow);
    for (CColHeadBtn* b : body->Header()->Buttons()) {
        const int left = b->rect.x(), right = b->rect.x() + b->rect.width();
        if (!b->visible || right <= clip.left() || left > clip.right())
            continue;
        // Tests the column's index, not its place, so columns 0 and 1 remain wherever their
        // buttons stand.
        if (twoOnly && b->column->index > 1)
            continue;
        CDiskListCell(*this, *b->column, left, right).Paint(p);
    }
}

void CDiskListRow::OnLeftButtonDown()
{
    body->setFocus(Qt::MouseFocusReason);
    body->SelectRow(modelRow);
}

void CDiskListRow::OnRightButtonDown()
{
    body->setFocus(Qt::MouseFocusReason);
    // Selected before the message goes out, so a receiver that asks for the selection gets this
    // row.
    body->SetSelectedRowDirectly(modelRow);
    body->SendToOwner(ListEvent::RightClick, modelRow);
}

void CDiskListRow::OnDoubleClick()
{
    body->SendToOwner(ListEvent::DoubleClick, modelRow);
}

QString ElideCellText(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width)
{
    if (mode != Qt::ElideMiddle || metrics.horizontalAdvance(text) <= width)
        return metrics.elidedText(text, mode, width);
    // A name ending in a bracketed part, as "label (/dev/sdb1) - mounted", keeps that end
    // whole and gives up letters from the middle of what comes before it.
    const qsizetype open = text.lastIndexOf(QLatin1String(" ("));
    if (open > 0) {
        const QString tail = text.mid(open);
        // At width 200 with a tail of 90, the part before it gets 110. If that is less than three
        // M's, the whole text is cut instead.
        const int room = width - metrics.horizontalAdvance(tail);
        if (room >= metrics.horizontalAdvance(QString(3, QLatin1Char('M'))))
            return metrics.elidedText(text.left(open), Qt::ElideMiddle, room) + tail;
    }
    return metrics.elidedText(text, mode, width);
}

void CDiskListCell::Paint(QPainter& p)
{
    IListModel& model = *row.body->Model();
    const int height = row.body->RowHeight();
    const QRect cell(left, row.top, right - left, height);
    p.save();
    p.setClipRect(cell, Qt::IntersectClip);
    int textLeft = left + 6;
    if (column.index == 0) {
        const int picture = model.GetImageIndex(row.modelRow);
        const QPixmap& strip = row.body->Strip();
        const int side = strip.height();
        if (picture != -1 && !strip.isNull()) {
            // Picture 2 in a strip 16 high is the square from x = 32 to 47.
            p.drawPixmap(QPoint(textLeft, row.top), strip, QRect(picture * side, 0, side, side));
            textLeft += side;
        }
    }
    QColor colour = model.GetTextColor(row.modelRow, column.index);
    colour.setAlpha(255);
    p.setPen(colour);
    p.setFont(row.body->RegularFont());
    const QRect textRect(textLeft, row.top, right - textLeft, height);
    const QString text = ColumnCellText(model, column, row.modelRow);
    if (column.textFlag == 0) {
        // In a narrow column the picture can use up the width: 20 - 6 - 16 = -2 is taken as 0.
        const QString shown = ElideCellText(p.fontMetrics(), text, column.elide, std::max(0, textRect.width()));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    } else {
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    }
    p.restore();
}
