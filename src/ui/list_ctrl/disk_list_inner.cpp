/*
 * Shows a model's rows in a scrolling viewport. Rows have two numberings: the model row, used for
 * the selection and for messages to the owner, and the display position, used for scrolling,
 * painting and hit tests; `displayOrder` links the two once a sort column is set. A mouse point
 * becomes a position, then a model row, then a short-lived CDiskListRow that acts on it, and
 * painting makes the same row objects. Changes of model, row height or size have to end in the
 * range updates, or the scroll bars go stale.
 */
#include "ui/list_ctrl/disk_list_inner.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

#include "ui/drawing.h"
#include "ui/list_ctrl/col_head_btn.h"
#include "ui/list_ctrl/column_head_ctrl.h"
#include "ui/list_ctrl/disk_list_row.h"
#include "ui/list_ctrl/fs_list_ctrl.h"
#include "ui/list_model.h"

CDiskListCtrlInner::CDiskListCtrlInner(CFSListCtrl* outer, QWidget* parent)
    : QAbstractScrollArea(parent),
      outer(outer),
      regular(TahomaFont(11, 400)),
      bold(TahomaFont(11, 700)),
      strip(":/images/DiskTypeIcon.png")
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(kLineStep);
    horizontalScrollBar()->setSingleStep(kLineStep);
    // paintEvent fills its whole clip with white, so a background fill by Qt would be wasted.
    viewport()->setAutoFillBackground(false);
    UpdateVerticalRange();
}

CDiskListCtrlInner::~CDiskListCtrlInner() = default;

int CDiskListCtrlInner::RowCount() const
{
    return model ? std::max(0, model->GetRowCount()) : 0;
}

// The order has to be rebuilt, since the old one holds the old model's row numbers. The selection
// is dropped without a SelectionChanged message.
void CDiskListCtrlInner::SetModel(IListModel* next)
{
    model = next;
    UpdateVerticalRange();
    if (sortColumn >= 0)
        SortBy(sortColumn, sortFlag);
    selected = -1;
    viewport()->update();
}

void CDiskListCtrlInner::SetRowHeight(int pixels)
{
    rowHeight = std::max(1, pixels);
    UpdateVerticalRange();
    viewport()->update();
}

// The new column starts where the widths so far end: after columns of 100 and 80 it gets left 180
// and index 2. The header gets a plain pointer, which stays good as `columns` grows because the
// vector holds owning pointers, not the columns themselves.
int CDiskListCtrlInner::AddColumn(const QString& title, int kind, int width, int textFlag,
                                  std::unique_ptr<IColumnFormatter> formatter)
{
    auto column = std::make_unique<CListColumn>();
    column->left = 0;
    for (const auto& c : columns)
        column->left += c->width;
    column->width = std::max(kMinColumnWidth, width);
    column->index = static_cast<int>(columns.size());
    column->kind = kind;
    column->title = title;
    column->textFlag = textFlag;
    column->formatter = std::move(formatter);
    columns.push_back(std::move(column));
    CListColumn* added = columns.back().get();
    if (header)
        header->AddButton(added);
    SetContentWidth(added->left + added->width + 4);
    if (header)
        header->update();
    viewport()->update();
    return added->index;
}

const CListColumn* CDiskListCtrlInner::ColumnOf(int index) const
{
    for (const auto& c : columns) {
        if (c->index == index)
            return c.get();
    }
    return nullptr;
}

void CDiskListCtrlInner::SetColumnElide(int index, Qt::TextElideMode mode)
{
    for (auto& c : columns) {
        if (c->index == index)
            c->elide = mode;
    }
    viewport()->update();
}

void CDiskListCtrlInner::SetEmptyText(const QString& text)
{
    emptyText = text;
    viewport()->update();
}

bool CDiskListCtrlInner::viewportEvent(QEvent* event)
{
    // Outside the rows RowAt gives -1 and the text is empty, which hides a tip left from another
    // row. Other events must go on to the base class, which hands the viewport's paint and mouse
    // events to the handlers below.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = RowAt(help->pos().y());
        const QString tip = RowToolTip(row);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void CDiskListCtrlInner::SetContentWidth(int width)
{
    contentWidth = width;
    UpdateHorizontalRange();
}

// The range ends where the last row touches the bottom: 100 rows of 20 in a 300 pixel viewport
// give 0 to 1700. When all rows fit it is 0 to 0.
void CDiskListCtrlInner::UpdateVerticalRange()
{
    const int page = viewport()->height();
    const int content = RowCount() * rowHeight;
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, std::max(0, content - page));
}

void CDiskListCtrlInner::UpdateHorizontalRange()
{
    const int page = viewport()->width();
    horizontalScrollBar()->setPageStep(page);
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - page));
}

void CDiskListCtrlInner::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateVerticalRange();
    UpdateHorizontalRange();
}

// Shifting the pixels leaves only the uncovered strip to paint. The header gets the absolute
// scroll value, not the step, and only for sideways scrolling.
void CDiskListCtrlInner::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy);
    if (dx && header)
        header->SetScrollX(horizontalScrollBar()->value());
}

int CDiskListCtrlInner::DisplayToModel(int pos) const
{
    const int count = RowCount();
    if (pos < 0 || pos >= count)
        return -1;
    if (sortColumn < 0)
        return pos;
    // A model that grew without SetModel has rows the order does not know yet.
    return pos < static_cast<int>(displayOrder.size()) && displayOrder[pos] < count ? displayOrder[pos] : -1;
}

int CDiskListCtrlInner::ModelToDisplay(int row) const
{
    if (row < 0 || row >= RowCount())
        return -1;
    if (sortColumn < 0)
        return row;
    const auto it = std::find(displayOrder.begin(), displayOrder.end(), row);
    return it == displayOrder.end() ? -1 : static_cast<int>(it - displayOrder.begin());
}

int CDiskListCtrlInner::PositionAt(int y) const
{
    // Checked before the division, which rounds towards zero: at scroll 0, -5 / 20 would give 0
    // and hit the first row.
    if (y < 0)
        return -1;
    const int pos = (y + verticalScrollBar()->value()) / rowHeight;
    return pos < RowCount() ? pos : -1;
}

void CDiskListCtrlInner::RepaintRow(int modelRow)
{
    const int pos = ModelToDisplay(modelRow);
    if (pos >= 0)
        viewport()->update(0, pos * rowHeight - verticalScrollBar()->value(), viewport()->width(), rowHeight);
}

// Scrolls no further than needed. With rows of 20 and a page of 300 at scroll 0, position 20 has
// its top at 400, so the bar goes to 420 - 300 = 120 and the row sits at the bottom edge.
void CDiskListCtrlInner::ScrollIntoView(int modelRow)
{
    const int pos = ModelToDisplay(modelRow);
    if (pos < 0)
        return;
    QScrollBar* bar = verticalScrollBar();
    const int top = pos * rowHeight, view = bar->value(), page = viewport()->height();
    if (top < view)
        bar->setValue(top);
    else if (top + rowHeight > view + page)
        bar->setValue(top + rowHeight - page);
}

// Selecting the current row again, or one out of range, does nothing and sends nothing. The
// message goes last, so a receiver finds the new selection in place and in view.
void CDiskListCtrlInner::SelectRow(int r)
{
    if (r == selected || r < 0 || r >= RowCount())
        return;
    const int old = selected;
    selected = r;
    RepaintRow(old);
    RepaintRow(r);
    ScrollIntoView(r);
    SendToOwner(ListEvent::SelectionChanged, r);
}

void CDiskListCtrlInner::SetSelectedRowDirectly(int r)
{
    selected = r;
    viewport()->update();
}

// Steps through display positions, so the arrows follow the sorted order rather than the model's,
// and stop at both ends.
void CDiskListCtrlInner::StepSelection(int delta)
{
    const int count = RowCount();
    if (count == 0)
        return;
    const int pos = ModelToDisplay(selected);
    if (pos < 0) {
        // With nothing selected only Down does something: the first row shown.
        if (delta > 0)
            SelectRow(DisplayToModel(0));
        return;
    }
    const int next = pos + delta;
    if (next >= 0 && next < count)
        SelectRow(DisplayToModel(next));
}

// An unknown column leaves the present sort alone. The selection is a model row and so stays with
// its row. Nothing is repainted here; that is left to the callers.
void CDiskListCtrlInner::SortBy(int columnIndex, int d)
{
    const CListColumn* column = ColumnOf(columnIndex);
    if (!column)
        return;
    displayOrder = model ? SortedDisplayOrder(*model, *column, d) : std::vector<int> {};
    sortColumn = columnIndex;
    sortFlag = d;
}

void CDiskListCtrlInner::OnHeaderClick(int columnIndex)
{
    // Three clicks on a newly chosen column 2 give 1, 0, 1, and column 3 after that starts at 1
    // again.
    const int d = columnIndex != sortColumn ? 1 : (sortFlag == 1 ? 0 : 1);
    SortBy(columnIndex, d);
    viewport()->update();
    if (header)
        header->update();
}

void CDiskListCtrlInner::SendToOwner(ListEvent event, int row)
{
    emit outer->RowEvent(event, row);
}

void CDiskListCtrlInner::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    const QRect clip = event->rect();
    p.setClipRect(clip);
    p.fillRect(clip, Qt::white);
    const int count = RowCount();
    if (count == 0 && !emptyText.isEmpty()) {
        // Nothing to choose: say so where the rows would be.
        p.setFont(regular);
        p.setPen(QColor(0x6A7078));
        p.drawText(viewport()->rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, emptyText);
        return;
    }
    if (count == 0 || !header)
        return;
    // From here on the rows are drawn in content coordinates. With rows of 20, scrolled down by
    // 50, a clip 60 high at the top covers 50 to 109 (QRect's bottom is inclusive), so positions 2
    // to 5 are drawn.
    const int dx = horizontalScrollBar()->value(), dy = verticalScrollBar()->value();
    const QRect area = clip.translated(dx, dy);
    const int first = std::max(0, area.top() / rowHeight);
    const int last = std::min(count - 1, area.bottom() / rowHeight);
    p.translate(-dx, -dy);
    for (int pos = first; pos <= last; ++pos) {
        const int row = DisplayToModel(pos);
        if (row < 0)
            continue;
        CDiskListRow(this, row, pos * rowHeight).Paint(p, area);
    }
}

void CDiskListCtrlInner::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up:
        StepSelection(-1);
        break;
    case Qt::Key_Down:
        StepSelection(1);
        break;
    // Page Up and Down, Home and End scroll the view and leave the selection where it is.
    case Qt::Key_PageUp:
        v->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        v->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        v->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        v->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    case Qt::Key_Left:
        h->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Right:
        h->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected >= 0)
            SendToOwner(ListEvent::Enter, selected);
        break;
    case Qt::Key_Backspace:
        SendToOwner(ListEvent::Backspace, -1);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CDiskListCtrlInner::mousePressEvent(QMouseEvent* event)
{
    const int pos = PositionAt(event->position().toPoint().y());
    const int row = DisplayToModel(pos);
    if (row < 0)
        return;
    CDiskListRow hit(this, row, pos * rowHeight);
    if (event->button() == Qt::LeftButton)
        hit.OnLeftButtonDown();
    else if (event->button() == Qt::RightButton)
        hit.OnRightButtonDown();
}

void CDiskListCtrlInner::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int pos = PositionAt(event->position().toPoint().y());
    const int row = DisplayToModel(pos);
    if (row >= 0)
        CDiskListRow(this, row, pos * rowHeight).OnDoubleClick();
}

void CDiskListCtrlInner::wheelEvent(QWheelEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    if (bar->maximum() <= 0 || !bar->isEnabled())
        return;
    const int lines = QApplication::wheelScrollLines();
    const int delta = event->angleDelta().y();
    // One wheel notch is 120: at 3 lines per notch it moves (120 * 3 / 120) * 12 = 36 pixels.
    // Multiplying first lets smaller steps count, as 40 * 3 / 120 = 1.
    bar->setValue(bar->value() - (delta * lines / 120) * 12);
    event->accept();
}

// The selected row has its dotted frame only while the list has the focus, so a focus change needs
// a repaint.
void CDiskListCtrlInner::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void CDiskListCtrlInner::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
