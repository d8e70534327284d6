/*
 * Stacks the column header above the list body and passes most calls on to the body. Its own work
 * is layout: after a change of size, model, row height or stretch column, FitColumns tells the
 * header how much width the rows really have. Row numbers taken and returned here are model rows,
 * whatever the sort.
 */
#include "ui/list_ctrl/fs_list_ctrl.h"

#include <QResizeEvent>
#include <QScrollBar>

#include "ui/list_ctrl/column_head_ctrl.h"
#include "ui/list_ctrl/disk_list_inner.h"
#include "ui/list_model.h"

// The header's constructor takes `body`, so `body` must be initialised first, which depends on the
// order of the members in the class.
CFSListCtrl::CFSListCtrl(QWidget* parent, const QRect& rect, IListModel* model)
    : QWidget(parent), body(new CDiskListCtrlInner(this, this)), header(new CColumnHeadCtrl(body, this))
{
    body->SetHeader(header);
    setGeometry(rect);
    header->setGeometry(0, 0, rect.width(), CColumnHeadCtrl::kHeight);
    body->setGeometry(0, CColumnHeadCtrl::kHeight, rect.width(), rect.height() - CColumnHeadCtrl::kHeight);
    // Focus given to this widget goes to the body, which handles the keys.
    setFocusProxy(body);
    body->SetModel(model);
    show();
}

CFSListCtrl::~CFSListCtrl() = default;

void CFSListCtrl::SetRowHeight(int pixels)
{
    body->SetRowHeight(pixels);
    FitColumns();
}

int CFSListCtrl::RowHeight() const
{
    return body->RowHeight();
}

// Does not fit the columns; the next SetStretchColumn, SetModel, SetRowHeight or resize does.
int CFSListCtrl::AddColumn(const QString& title, int kind, int width, int textFlag,
                           std::unique_ptr<IColumnFormatter> formatter)
{
    return body->AddColumn(title, kind, width, textFlag, std::move(formatter));
}

void CFSListCtrl::SetModel(IListModel* model)
{
    body->SetModel(model);
    // More rows may bring the scroll bar, which takes its width from the stretched column.
    FitColumns();
}

IListModel* CFSListCtrl::Model() const
{
    return body->Model();
}

int CFSListCtrl::GetSelectedRow() const
{
    return body->SelectedRow();
}

void CFSListCtrl::SelectRow(int row)
{
    body->SelectRow(row);
}

int CFSListCtrl::RowCount() const
{
    return body->RowCount();
}

// Gives the full text, as cell painting gets it before any shortening, and an empty string for an
// unknown column, a missing model or a row out of range.
QString CFSListCtrl::CellText(int row, int column) const
{
    const CListColumn* c = body->ColumnOf(column);
    if (!c || !body->Model() || row < 0 || row >= body->RowCount())
        return QString();
    return ColumnCellText(*body->Model(), *c, row);
}

int CFSListCtrl::ColumnCount() const
{
    return static_cast<int>(body->Columns().size());
}

QString CFSListCtrl::ColumnTitle(int column) const
{
    const CListColumn* c = body->ColumnOf(column);
    return c ? c->title : QString();
}

void CFSListCtrl::SetColumnElide(int column, Qt::TextElideMode mode)
{
    body->SetColumnElide(column, mode);
}

void CFSListCtrl::SetEmptyText(const QString& text)
{
    body->SetEmptyText(text);
}

QString CFSListCtrl::EmptyText() const
{
    return body->EmptyText();
}

void CFSListCtrl::SetToolTipSource(std::function<QString(int row)> source)
{
    body->SetToolTipSource(std::move(source));
}

void CFSListCtrl::resizeEvent(QResizeEvent* event)
{
    const int cx = event->size().width(), cy = event->size().height();
    header->resize(cx, header->height());
    body->setGeometry(0, header->height(), cx, std::max(0, cy - header->height()));
    // Comes last because it measures the body's new size.
    FitColumns();
}

void CFSListCtrl::SetStretchColumn(int column)
{
    header->SetStretchColumn(column);
    FitColumns();
}

void CFSListCtrl::FitColumns()
{
    // The width inside the frame, less the scroll bar when the rows overflow (worked out here:
    // the body may not have seen its own new size yet).
    const int inside = body->height() - 2 * body->frameWidth();
    // 30 rows of 20 make 600: with 580 inside, a bar of 17 leaves 383 of a body 400 wide. The
    // product is taken in long long, so a great many rows cannot overflow an int.
    const bool overflow = static_cast<long long>(RowCount()) * RowHeight() > inside;
    const int scrollBar = overflow ? body->verticalScrollBar()->sizeHint().width() : 0;
    header->FitWidth(body->width() - 2 * body->frameWidth() - scrollBar);
}
