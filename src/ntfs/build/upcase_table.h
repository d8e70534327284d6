// The upper-case table of the volume ($UpCase): one UTF-16 upper case for each of the 65,536
// code units. Folder indexes are sorted through it, and every reader of the volume sorts
// through the copy on the volume, so the table and our sort must be the same one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

class UpcaseTable {
public:
    UpcaseTable();
    char16_t Upper(char16_t c) const { return table[c]; }
    // The table as $UpCase holds it: 128 KiB, little-endian.
    std::vector<std::uint8_t> Bytes() const;

private:
    std::vector<char16_t> table;
};

// The order of names in a folder's index: upper-cased through the table, code unit by code
// unit, a shorter name first when one is the other's start; names equal so are then ordered
// by their own code units, so a name and its case-only variant keep a fixed order.
int CompareNames(const UpcaseTable& upcase, std::u16string_view a, std::u16string_view b);
