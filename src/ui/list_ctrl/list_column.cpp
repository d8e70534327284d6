/*
 * Turns a model's cells into the text a column shows and into the order its rows take when sorted.
 * Both jobs switch on the column's kind and read the model by the column's own index, not by its
 * place on screen. Sorting is layered: a key comparison yields a sign, a precedence rule adds
 * direction and tie-breaking, and a merge sort applies that rule to produce a list of model row
 * numbers. The model is only read, never reordered.
 */
#include "ui/list_ctrl/list_column.h"

#include <QDateTime>
#include <algorithm>

#include "ui/list_model.h"
#include "volumes/size_text.h"

namespace {

template <typename T>
int Sign(T a, T b)
{
    // Compares instead of subtracting, because a difference of unsigned 64-bit sizes would wrap: 1
    // - 2 would come out as a huge positive number.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Code unit by code unit, as a wide-string comparison does: a prefix orders first.
int CompareCodeUnits(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i].unicode() != b[i].unicode())
            return a[i].unicode() < b[i].unicode() ? -1 : 1;
    }
    return Sign(a.size(), b.size());
}

}  // namespace

QString ColumnCellText(IListModel& model, const CListColumn& column, int row)
{
    const int c = column.index;
    switch (column.kind) {
    case kColumnText:
        return model.GetText(row, c);
    case kColumnSize:
        return QString::fromStdString(FormatSize(model.GetSize(row, c)));
    case kColumnFsType:
        return QString::fromStdString(FsTypeName(model.GetFsType(row, c)));
    case kColumnCustom:
        return column.formatter ? column.formatter->Format(model.GetCustomValue(row, c)) : QString();
    case kColumnNumber:
        return QString::asprintf("%d", model.GetNumber(row, c));
    case kColumnTime: {
        const std::int64_t t = model.GetTime(row, c);
        return t ? QDateTime::fromSecsSinceEpoch(t).toString("yyyy-MM-dd HH:mm:ss") : QString();
    }
    default:
        return QString();
    }
}

int CompareColumnKeys(IListModel& model, const CListColumn& column, int a, int b)
{
    const int c = column.index;
    switch (column.kind) {
    case kColumnText:
        return CompareCodeUnits(model.GetText(a, c), model.GetText(b, c));
    case kColumnSize:
        return Sign(model.GetSize(a, c), model.GetSize(b, c));
    case kColumnFsType:
        return Sign(model.GetFsType(a, c), model.GetFsType(b, c));
    case kColumnCustom: {
        // Without a formatter all rows count as equal, so they fall back to row-number order, and
        // ColumnCellText leaves their cells blank.
        if (!column.formatter)
            return 0;
        const int r = column.formatter->Compare(model.GetCustomValue(a, c), model.GetCustomValue(b, c));
        return Sign(r, 0);
    }
    case kColumnNumber:
        return Sign(model.GetNumber(a, c), model.GetNumber(b, c));
    case kColumnTime:
        return Sign(model.GetTime(a, c), model.GetTime(b, c));
    default:
        return 0;
    }
}

bool SortPrecedes(IListModel& model, const CListColumn& column, int d, int a, int b)
{
    const int keys = CompareColumnKeys(model, column, a, b);
    const bool result = keys == 0 ? a < b : keys > 0;
    // Keys 5, 9, 5 in rows 0, 1, 2 give the order 1, 0, 2 for d = 0 and its exact reverse 2, 0, 1
    // for d = 1. Negation also makes a row precede itself when d = 1, so pass two different rows,
    // as the merge below does.
    return d == 1 ? !result : result;
}

std::vector<int> SortedDisplayOrder(IListModel& model, const CListColumn& column, int d)
{
    const int count = std::max(0, model.GetRowCount());
    std::vector<int> order(static_cast<std::size_t>(count)), scratch(order.size());
    for (int i = 0; i < count; ++i)
        order[static_cast<std::size_t>(i)] = i;
    // Bottom-up merge sort; a right element passes a left one only when it strictly precedes it.
    for (std::size_t width = 1; width < order.size(); width *= 2) {
        // Merges neighbouring runs of `width` rows; mid and hi stop at the end, so a run without a
        // partner is copied as it is. With five rows and width 2, positions 0-1 merge with 2-3 and
        // position 4 is copied.
        for (std::size_t lo = 0; lo < order.size(); lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, order.size());
            const std::size_t hi = std::min(lo + 2 * width, order.size());
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                scratch[k++] = SortPrecedes(model, column, d, order[j], order[i]) ? order[j++] : order[i++];
            while (i < mid)
                scratch[k++] = order[i++];
            while (j < hi)
                scratch[k++] = order[j++];
        }
        order.swap(scratch);
    }
    return order;
}
