// A column of the disk list: where it was added, which model column it reads, and how its
// cells turn into text and sort keys.
#pragma once

#include <QString>
#include <memory>
#include <vector>

class IListModel;

// How a column's cells are filled, as passed to AddColumn.
enum ColumnKind {
    kColumnText = 0,    // GetText, compared by UTF-16 code units
    kColumnSize = 1,    // FormatSize(GetSize), compared as 64-bit sizes
    kColumnFsType = 2,  // FsTypeName(GetFsType), compared by type code
    kColumnCustom = 3,  // the column's formatter over GetCustomValue
    kColumnNumber = 4,  // GetNumber with "%d"
    kColumnTime = 5,    // GetTime as local time, empty when 0
};

// Turns a custom column's int into text and orders two of them (negative, 0, positive).
class IColumnFormatter {
public:
    virtual ~IColumnFormatter() = default;
    virtual QString Format(int value) = 0;
    virtual int Compare(int a, int b) = 0;
};

struct CListColumn {
    int left = 0;       // x when added: the sum of the widths added before it
    int width = 30;     // width when added, at least kMinColumnWidth
    int index = 0;      // the model's column number; stays when columns move or hide
    int kind = kColumnText;
    QString title;
    int textFlag = 0;   // 0: one line; otherwise wrapped within the cell
    Qt::TextElideMode elide = Qt::ElideRight;  // where a one-line text too long for the cell is cut
    std::unique_ptr<IColumnFormatter> formatter;  // kind 3 only
};

inline constexpr int kMinColumnWidth = 30;

// The text of row `row` in `column`.
QString ColumnCellText(IListModel& model, const CListColumn& column, int row);

// Sign of key(a) against key(b) in `column`: negative, 0 or positive.
int CompareColumnKeys(IListModel& model, const CListColumn& column, int a, int b);

// True when model row a goes before row b when sorting by `column` with direction flag `d`:
// unequal keys put the greater first, equal keys the lower row number; d = 1 negates this,
// giving ascending keys and, among equal keys, descending row numbers.
bool SortPrecedes(IListModel& model, const CListColumn& column, int d, int a, int b);

// The display order of all model rows sorted by `column` with direction `d`, by a stable
// merge sort over SortPrecedes.
std::vector<int> SortedDisplayOrder(IListModel& model, const CListColumn& column, int d);
