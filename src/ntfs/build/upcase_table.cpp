#include "ntfs/build/upcase_table.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace {

// The C library's case mapping under its UTF-8 locale, made for this call only: the
// process's own locale stays as it is.
class Utf8Locale {
public:
    Utf8Locale() : handle(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
    ~Utf8Locale()
    {
        if (handle)
            ::freelocale(handle);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;
    locale_t handle;
};

}  // namespace

UpcaseTable::UpcaseTable() : table(65536)
{
    Utf8Locale locale;
    for (std::uint32_t c = 0; c < 65536; ++c) {
        char16_t upper = static_cast<char16_t>(c);
        // Surrogates are halves of characters, never mapped; an upper case outside the basic
        // plane cannot stand in one code unit.
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (!surrogate && locale.handle) {
            const auto mapped = static_cast<std::uint32_t>(::towupper_l(static_cast<wint_t>(c), locale.handle));
            if (mapped < 0x10000 && !(mapped >= 0xD800 && mapped <= 0xDFFF))
                upper = static_cast<char16_t>(mapped);
        } else if (!surrogate && c >= 'a' && c <= 'z') {
            upper = static_cast<char16_t>(c - 'a' + 'A');
        }
        table[c] = upper;
    }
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

int CompareNames(const UpcaseTable& upcase, std::u16string_view a, std::u16string_view b)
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
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}
