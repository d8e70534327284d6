// IListModel: how a list control reads and changes its rows. Rows count from 0 in the
// model's own order; columns from 0 in the order they were added to the control.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>

class IListModel {
public:
    virtual int GetRowCount() = 0;
    virtual bool ShowsTwoColumnsOnly(int /*row*/) { return false; }
    virtual QString GetText(int /*row*/, int /*column*/) { return QString(); }
    virtual std::uint64_t GetSize(int /*row*/, int /*column*/) { return 0; }
    virtual int GetFsType(int /*row*/, int /*column*/) { return 0; }
    virtual int GetCustomValue(int /*row*/, int /*column*/) { return 0; }
    virtual int GetNumber(int /*row*/, int /*column*/) { return -1; }
    virtual std::int64_t GetTime(int /*row*/, int /*column*/) { return 0; }
    virtual int GetImageIndex(int /*row*/) { return -1; }
    virtual QColor GetTextColor(int /*row*/, int /*column*/) { return QColor(0x1E1E1E); }
    virtual ~IListModel() = default;
};
