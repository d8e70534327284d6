// The program's own case table against the C library it replaced: glibc's mapping under its
// UTF-8 locale, over the whole basic plane (every unit an NTFS or a FAT long name can hold).
#include <locale.h>
#include <wctype.h>

#include <gtest/gtest.h>

#include "platform/codepage437.h"
#include "platform/unicode_case.h"

#ifdef __GLIBC__

namespace {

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
    std::uint32_t Upper(std::uint32_t c) const { return ::towupper_l(static_cast<wint_t>(c), handle); }
    std::uint32_t Lower(std::uint32_t c) const { return ::towlower_l(static_cast<wint_t>(c), handle); }
    locale_t handle;
};

bool InOneUnit(std::uint32_t c) { return c < 0x10000 && !(c >= 0xD800 && c <= 0xDFFF); }

TEST(UnicodeCase, IsGlibcsMappingOfPairsThatMapBack)
{
    Utf8Locale glibc;
    ASSERT_TRUE(glibc.handle);
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        const std::uint32_t up = glibc.Upper(c);
        const std::uint32_t expectedUpper = !surrogate && InOneUnit(up) && glibc.Lower(up) == c ? up : c;
        ASSERT_EQ(UnicodeUpper(static_cast<char16_t>(c)), expectedUpper) << std::hex << c;
        const std::uint32_t down = glibc.Lower(c);
        const std::uint32_t expectedLower = !surrogate && InOneUnit(down) && glibc.Upper(down) == c ? down : c;
        ASSERT_EQ(UnicodeLower(static_cast<char16_t>(c)), expectedLower) << std::hex << c;
    }
}

TEST(UnicodeCase, DiffersFromGlibcOnlyWhereAMappingDoesNotMapBack)
{
    // Upper-casing that folds two letters into one capital (dotless i and I) would make names
    // other systems keep apart one name here; these are the units where glibc alone does so.
    Utf8Locale glibc;
    ASSERT_TRUE(glibc.handle);
    for (char16_t c : {u'ı', u'ſ', u'µ', u'ς', u'ϐ', u'ϑ', u'ϕ', u'ϖ', u'ϰ', u'ϱ', u'ϵ', u'ẛ', u'\u1fbe', u'\u0345'}) {
        EXPECT_NE(glibc.Upper(c), c) << std::hex << static_cast<int>(c);
        EXPECT_EQ(UnicodeUpper(c), c) << std::hex << static_cast<int>(c);
    }
    for (char16_t c : {char16_t {0x1C5}, char16_t {0x1C8}, char16_t {0x1CB}, char16_t {0x1F2}})
        EXPECT_EQ(UnicodeUpper(c), c) << "title-case digraph " << std::hex << static_cast<int>(c);
    // Capitals whose small letter upper-cases elsewhere (Kelvin and ohm signs, Angstrom,
    // dotted I) have no small letter of their own.
    for (char16_t c : {char16_t {0x212A}, char16_t {0x2126}, char16_t {0x212B}, char16_t {0x130}}) {
        EXPECT_NE(glibc.Lower(c), c) << std::hex << static_cast<int>(c);
        EXPECT_EQ(UnicodeLower(c), c) << std::hex << static_cast<int>(c);
    }
}

TEST(UnicodeCase, ShortNameLettersLowerAsGlibcLowersThem)
{
    // A short name's lower-case flags show its letters through this table; every capital of
    // code page 437 must come out as glibc's small letter did.
    Utf8Locale glibc;
    ASSERT_TRUE(glibc.handle);
    for (unsigned b = 0; b < 0x100; ++b) {
        const char16_t c = Cp437Decode(static_cast<unsigned char>(b));
        EXPECT_EQ(UnicodeLower(c), glibc.Lower(c)) << "byte " << std::hex << b;
    }
}

}  // namespace

#endif
