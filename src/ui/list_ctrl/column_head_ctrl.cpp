/*
 * Runs the header strip: it holds the column buttons and decides their order, widths and
 * visibility. Mouse handlers add the scroll to x before testing it against buttons. Changes of
 * order, visibility or stretch end in ColumnsChanged, which lays the buttons out, hands the body
 * the total width and repaints both. While a divider is dragged only the layout and painting
 * follow, and the body gets the new width on release. Button drags come in from the button itself
 * through TargetAt, ShowDrag and Drop.
 */
#include "ui/list_ctrl/column_head_ctrl.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "ui/drawing.h"
#include "ui/list_ctrl/col_head_btn.h"
#include "ui/list_ctrl/disk_list_inner.h"
#include "ui/list_ctrl/list_column.h"

CColumnHeadCtrl::CColumnHeadCtrl(CDiskListCtrlInner* body, QWidget* parent) : CCtrlContainer(parent), body(body)
{
    setFocusPolicy(Qt::NoFocus);
}

CColHeadBtn* CColumnHeadCtrl::AddButton(CListColumn* column)
{
    auto button = std::make_unique<CColHeadBtn>(this, column, QRect(column->left, 0, column->width, kHeight));
    return static_cast<CColHeadBtn*>(AddControl(std::move(button)));
}

std::vector<CColHeadBtn*> CColumnHeadCtrl::Buttons() const
{
    std::vector<CColHeadBtn*> buttons;
    // The cast is unchecked, so this container must hold nothing but CColHeadBtn controls.
    for (const auto& c : Controls())
        buttons.push_back(static_cast<CColHeadBtn*>(c.get()));
    return buttons;
}

CColHeadBtn* CColumnHeadCtrl::ButtonOf(int columnIndex) const
{
    for (CColHeadBtn* b : Buttons()) {
        // Matched by the column's index and not by position, because a drop changes the positions.
        if (b->column->index == columnIndex)
            return b;
    }
    return nullptr;
}

void CColumnHeadCtrl::SetScrollX(int x)
{
    if (x != scrollX) {
        scrollX = x;
        update();
    }
}

int CColumnHeadCtrl::LayoutButtons()
{
    int x = 0;
    // Hidden buttons take no room and keep their width for when they return. Widths of 100, 50
    // (hidden) and 80 give lefts of 0 and 100 and a total of 180.
    for (CColHeadBtn* b : Buttons()) {
        if (!b->visible)
            continue;
        b->rect.moveLeft(x);
        x += b->rect.width();
    }
    return x;
}

int CColumnHeadCtrl::VisibleWidth() const
{
    int width = 0;
    for (CColHeadBtn* b : Buttons()) {
        if (b->visible)
            width += b->rect.width();
    }
    return width;
}

void CColumnHeadCtrl::SetColumnVisible(int columnIndex, bool visible)
{
    CColHeadBtn* b = ButtonOf(columnIndex);
    // Refusing index 0 keeps that column on screen, so the header cannot be emptied from the menu.
    if (!b || columnIndex == 0 || b->visible == visible)
        return;
    b->visible = visible;
    ColumnsChanged();
}

void CColumnHeadCtrl::SetStretchColumn(int columnIndex)
{
    stretchColumn = columnIndex;
    // The width at this moment becomes the minimum, so call this once the button exists and before
    // FitWidth has widened it.
    if (CColHeadBtn* b = ButtonOf(columnIndex))
        stretchBase = b->rect.width();
}

void CColumnHeadCtrl::FitWidth(int width)
{
    CColHeadBtn* stretched = ButtonOf(stretchColumn);
    if (!stretched || !stretched->visible)
        return;
    int others = 0;
    for (CColHeadBtn* b : Buttons())
        if (b->visible && b != stretched)
            others += b->rect.width();
    // With a base of 120 and 300 taken by the others, a list 500 wide gives 200; one 350 wide
    // gives 120, and the columns then run past the list.
    stretched->rect.setWidth(std::max(stretchBase, width - others));
    ColumnsChanged();
}

void CColumnHeadCtrl::ColumnsChanged()
{
    // Layout comes first, as it yields the width the body needs.
    body->SetContentWidth(LayoutButtons());
    update();
    body->viewport()->update();
}

CColumnHeadCtrl::DropTarget CColumnHeadCtrl::TargetAt(int x) const
{
    std::vector<CColHeadBtn*> visible;
    for (CColHeadBtn* b : Buttons()) {
        if (b->visible)
            visible.push_back(b);
    }
    if (visible.empty())
        return {};
    for (CColHeadBtn* b : visible) {
        // The half under the mouse decides the side: on a button at 100 and 80 wide, x = 130 means
        // before it and x = 150 after it. The y of 2 is just a point inside the strip.
        if (b->HitTest(QPoint(x, 2)))
            return {b, x > b->rect.x() + b->rect.width() / 2};
    }
    if (x < visible.front()->rect.x())
        return {visible.front(), false};
    // Past the last button, the drop goes to the end.
    return {visible.back(), true};
}

QRect CColumnHeadCtrl::DropMark(const DropTarget& target)
{
    if (!target.button)
        return {};
    const QRect& r = target.button->rect;
    const int x = target.after ? r.x() + r.width() : r.x();
    return QRect(x, r.y() + 1, 2, r.height() - 4);
}

void CColumnHeadCtrl::ShowDrag(CColHeadBtn* button, const QPoint& left, const DropTarget& target)
{
    dragged = button;
    dragLeft = left;
    dropTarget = target;
    update();
}

void CColumnHeadCtrl::Drop(CColHeadBtn* button, const DropTarget& target)
{
    // Cleared before anything else, so the mark and picture vanish even when the button stays
    // where it was.
    dragged = nullptr;
    dropTarget = {};
    if (target.button && target.button != button) {
        const auto buttons = Buttons();
        const auto from = static_cast<std::size_t>(std::find(buttons.begin(), buttons.end(), button) - buttons.begin());
        auto to = static_cast<std::size_t>(std::find(buttons.begin(), buttons.end(), target.button) - buttons.begin());
        // Places count hidden buttons too. Dropping the first of four after the third: from is 0,
        // to goes from 2 to 3 and back to 2, so the button ends up third.
        if (target.after)
            ++to;
        // Taking the button out first shifts every later place down by one.
        if (from < to)
            --to;
        MoveControl(from, to);
    }
    ColumnsChanged();
}

CColHeadBtn* CColumnHeadCtrl::DividerAt(int x) const
{
    for (CColHeadBtn* b : Buttons()) {
        const int right = b->rect.x() + b->rect.width();
        // An edge at 100 answers to x from 92 to 108, so the first pixels of the next button still
        // belong to this divider. The first match in display order wins.
        if (b->visible && x >= right - kDividerZone && x <= right + kDividerZone)
            return b;
    }
    return nullptr;
}

void CColumnHeadCtrl::FillColumnMenu(QMenu& menu) const
{
    for (CColHeadBtn* b : Buttons()) {
        QAction* item = menu.addAction(b->column->title);
        item->setData(b->column->index + 1);
        item->setCheckable(true);
        // Column 0 is shown ticked and greyed out, in line with SetColumnVisible, which refuses to
        // hide it.
        item->setChecked(b->column->index == 0 || b->visible);
        item->setEnabled(b->column->index != 0);
    }
}

void CColumnHeadCtrl::ShowColumnMenu(const QPoint& globalPos)
{
    QMenu menu(this);
    FillColumnMenu(menu);
    // exec waits until the menu closes and returns null when nothing was chosen.
    if (QAction* chosen = menu.exec(globalPos)) {
        // Takes off the 1 that FillColumnMenu added.
        const int index = chosen->data().toInt() - 1;
        if (CColHeadBtn* b = ButtonOf(index))
            SetColumnVisible(index, !b->visible);
    }
}

void CColumnHeadCtrl::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(event->rect());
    FillVerticalGradient(p, rect(), QColor(0xE8E8E8), QColor(0xFAFAFA));
    p.setPen(QPen(QColor(0xA5ACB5), 1));
    p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    // The background above is in widget coordinates and stays put; from here on everything is in
    // control coordinates and moves with the scroll.
    p.translate(-scrollX, 0);
    PaintControls(p, ClientToControls(event->rect()));
    // Drawn last so it lies over the buttons; the opacity is set after the mark, which therefore
    // stays solid while the picture is see-through.
    if (dragged) {
        p.fillRect(DropMark(dropTarget), QColor(0x000080));
        p.setOpacity(0.6);
        p.drawPixmap(dragLeft, dragged->dragPicture);
    }
}

void CColumnHeadCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const int x = event->position().toPoint().x() + scrollX;
    if (resizing) {
        // The offset stops the edge from jumping to the mouse. With the button at 0, its edge at
        // 100 and a press at 104 (offset 4), moving to 134 gives a width of 130.
        const int width = std::max(resizing->minWidth, x - resizeOffset - resizing->rect.x());
        resizing->rect.setWidth(width);
        LayoutButtons();
        update();
        body->viewport()->update();
        return;
    }
    // While a control holds the mouse the cursor is left alone, so it does not flicker over
    // dividers during a button drag.
    if (!Captured())
        setCursor(DividerAt(x) ? QCursor(Qt::SplitHCursor) : QCursor(Qt::ArrowCursor));
    CCtrlContainer::mouseMoveEvent(event);
}

void CColumnHeadCtrl::mousePressEvent(QMouseEvent* event)
{
    const int x = event->position().toPoint().x() + scrollX;
    if (event->button() == Qt::LeftButton) {
        // Tested before the container sees the press, so grabbing a divider neither presses nor
        // sorts a column.
        if (CColHeadBtn* b = DividerAt(x)) {
            resizing = b;
            resizeOffset = x - (b->rect.x() + b->rect.width());
            return;
        }
    }
    CCtrlContainer::mousePressEvent(event);
}

void CColumnHeadCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && resizing) {
        resizing = nullptr;
        // Now the body receives the content width that was held back during the drag.
        ColumnsChanged();
        return;
    }
    if (event->button() == Qt::RightButton) {
        body->setFocus(Qt::MouseFocusReason);
        ShowColumnMenu(event->globalPosition().toPoint());
        return;
    }
    CCtrlContainer::mouseReleaseEvent(event);
}

void CColumnHeadCtrl::leaveEvent(QEvent* event)
{
    // A resize goes on outside the strip, so its cursor is kept until the mouse leaves without one
    // in progress.
    if (!resizing)
        unsetCursor();
    CCtrlContainer::leaveEvent(event);
}
