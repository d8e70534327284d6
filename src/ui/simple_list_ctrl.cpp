/*
 * Shows an IListModel in a Qt table view by way of an adapter. The view asks the adapter for
 * counts, headers and cell data by role, and the adapter turns each request into a call on the
 * model according to the column's kind. Columns belong to the adapter and stay when the model is
 * exchanged.
 */
#include "ui/simple_list_ctrl.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHeaderView>
#include <vector>

#include "ui/drawing.h"
#include "volumes/size_text.h"

// Owns the current model, which may be null and then gives an empty table. The view learns of
// changes only through AddColumn and SetModel; rows that change inside a model are not announced.
class CListModelAdapter : public QAbstractTableModel {
public:
    struct Column {
        QString title;
        CSimpleListCtrl::ColumnKind kind;
    };

    explicit CListModelAdapter(QObject* parent) : QAbstractTableModel(parent), icon(PageImage(135)) {}

    void AddColumn(const QString& title, CSimpleListCtrl::ColumnKind kind)
    {
        // Qt needs the first and last index of the new columns before the vector grows; both are
        // the old count because one column is appended.
        beginInsertColumns(QModelIndex(), static_cast<int>(columns.size()), static_cast<int>(columns.size()));
        columns.push_back({title, kind});
        endInsertColumns();
    }

    void SetModel(std::unique_ptr<IListModel> next)
    {
        beginResetModel();
        // The old model is deleted by this assignment, so pointers obtained from Model() end here.
        // The reset calls around it make the view drop what it knew of the old rows.
        model = std::move(next);
        endResetModel();
    }

    IListModel* Model() const { return model.get(); }

    int rowCount(const QModelIndex& parent) const override
    {
        // A valid parent means a cell, and cells of a flat table have no children, hence 0.
        return parent.isValid() || !model ? 0 : model->GetRowCount();
    }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < static_cast<int>(columns.size()))
            return columns[section].title;
        return QVariant();
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!model || !index.isValid())
            return QVariant();
        const int row = index.row(), column = index.column();
        switch (role) {
        case Qt::DisplayRole:
            return CellText(row, column);
        case Qt::ForegroundRole:
            return model->GetTextColor(row, column);
        case Qt::DecorationRole:
            // Only the first column has a picture, and it is the same one for each row: the image
            // index merely decides whether it appears, with a negative value meaning none.
            return column == 0 && model->GetImageIndex(row) >= 0 ? QVariant(icon) : QVariant();
        case Qt::TextAlignmentRole:
            return columns[column].kind == CSimpleListCtrl::ColumnKind::Text
                       ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                       : QVariant(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return QVariant();
        }
    }

private:
    QString CellText(int row, int column) const
    {
        switch (columns[column].kind) {
        case CSimpleListCtrl::ColumnKind::Text:
            return model->GetText(row, column);
        case CSimpleListCtrl::ColumnKind::Size:
            return QString::fromStdString(FormatSize(model->GetSize(row, column)));
        case CSimpleListCtrl::ColumnKind::FsType:
            return QString::fromStdString(FsTypeName(model->GetFsType(row, column)));
        case CSimpleListCtrl::ColumnKind::Number:
            return QString::asprintf("%d", model->GetNumber(row, column));
        case CSimpleListCtrl::ColumnKind::Time: {
            const std::int64_t t = model->GetTime(row, column);
            // Time 0 stands for no time and gives a blank cell rather than the start of 1970.
            return t ? QDateTime::fromSecsSinceEpoch(t).toString("yyyy-MM-dd HH:mm:ss") : QString();
        }
        }
        return QString();
    }

    std::vector<Column> columns;
    std::unique_ptr<IListModel> model;
    QPixmap icon;
};

CSimpleListCtrl::CSimpleListCtrl(QWidget* parent) : QTableView(parent), adapter(new CListModelAdapter(this))
{
    // Must come before selectionModel() is used, as setModel creates the selection model for this
    // adapter.
    setModel(adapter);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setIconSize(QSize(32, 32));
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The last column fills the remaining width, so the width given to AddColumn does not hold
    // while a column is last.
    horizontalHeader()->setStretchLastSection(true);
    setFont(TahomaFont(12, 400));
}

CSimpleListCtrl::~CSimpleListCtrl() = default;

void CSimpleListCtrl::AddColumn(const QString& title, ColumnKind kind, int width)
{
    adapter->AddColumn(title, kind);
    // The width can be set only once the view knows the column, so the adapter adds it first; the
    // new one has index count - 1.
    setColumnWidth(adapter->columnCount(QModelIndex()) - 1, width);
}

void CSimpleListCtrl::SetRowHeight(int pixels)
{
    // Lowers the header's minimum first, as a style's larger minimum would otherwise override a
    // small row height.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(pixels);
}

void CSimpleListCtrl::SetModel(std::unique_ptr<IListModel> model)
{
    // Clears while the old model is still alive, so handlers of the selection change can still
    // read its rows.
    clearSelection();
    adapter->SetModel(std::move(model));
    setCurrentIndex(QModelIndex());
}

IListModel* CSimpleListCtrl::Model() const
{
    return adapter->Model();
}

int CSimpleListCtrl::GetSelectedRow() const
{
    const auto rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}
