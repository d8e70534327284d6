#include "ntfs/build/upcase_table.h"

#include <algorithm>

#include "platform/unicode_case.h"

// The program's own case table, whatever the C library or the locale would say, so that the
// volume carries the same $UpCase and its folders the same order on every system.
UpcaseTable::UpcaseTable() : table(65536)
{
    for (std::uint32_t c = 0; c < 65536; ++c)
        table[c] = UnicodeUpper(static_cast<char16_t>(c));
}

std::vector<std::uint8_t> UpcaseTable::Bytes() const
{
    std::vector<std::uint8_t> bytes(table.size() * 2);
    for (std::size_t i = 0; i < table.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(table[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(table[i] >> 8);
    }
    return bytes;
}

int CompareNamesIgnoringCase(const UpcaseTable& upcase, std::u16string_view a, std::u16string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char16_t ua = upcase.Upper(a[i]);
        const char16_t ub = upcase.Upper(b[i]);
        if (ua != ub)
            return ua < ub ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return 0;
}

int CompareNames(const UpcaseTable& upcase, std::u16string_view a, std::u16string_view b)
{
    if (const int order = CompareNamesIgnoringCase(upcase, a, b); order != 0)
        return order;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}
