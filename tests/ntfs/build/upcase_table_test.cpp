// The upper-case table and the order of names in folder indexes: names equal but for case
// sort together (only their own code units part them), and the order of names that differ
// otherwise is the order of their upper cases in the table the volume carries.
#include <gtest/gtest.h>

#include "ntfs/build/upcase_table.h"
#include "platform/crc64.h"
#include "platform/le.h"

namespace {

const UpcaseTable& Table()
{
    static const UpcaseTable table;
    return table;
}

TEST(UpcaseTable, KnownMappings)
{
    const UpcaseTable& t = Table();
    struct Pair {
        char16_t from, to;
    };
    for (const Pair& p : std::initializer_list<Pair> {{u'a', u'A'}, {u'z', u'Z'}, {u'A', u'A'}, {u'1', u'1'},
                                                       {u'é', u'É'}, {u'ÿ', u'Ÿ'}, {u'ω', u'Ω'}, {u'я', u'Я'},
                                                       {u'ß', u'ß'}, {u'日', u'日'}, {0xD800, 0xD800}, {0xDFFF, 0xDFFF},
                                                       // No fold that does not map back.
                                                       {u'ı', u'ı'}, {u'ſ', u'ſ'}, {u'µ', u'µ'}, {u'ς', u'ς'},
                                                       {0x1C5, 0x1C5}})
        EXPECT_EQ(static_cast<int>(t.Upper(p.from)), static_cast<int>(p.to)) << static_cast<int>(p.from);
}

TEST(UpcaseTable, BytesAreTheTableLittleEndian)
{
    const std::vector<std::uint8_t> bytes = Table().Bytes();
    ASSERT_EQ(bytes.size(), 131072u);
    ByteView view(bytes.data(), bytes.size());
    for (std::uint32_t c = 0; c < 65536; ++c)
        ASSERT_EQ(view.u16(2 * c), Table().Upper(static_cast<char16_t>(c))) << c;
}

TEST(UpcaseTable, BytesAreTheOnesEveryBuildWrites)
{
    // The $UpCase of volumes written before the table moved into the program (glibc's under
    // C.UTF-8): a reader sorts by the table on the volume, so a new build must not change it.
    const std::vector<std::uint8_t> bytes = Table().Bytes();
    EXPECT_EQ(Crc64Of(bytes.data(), bytes.size()), 0x8ad450269cd90003u);
}

TEST(UpcaseTable, UpperCasesAreFixed)
{
    // A name upper-cased once must not change again, or two readers that upper-case a key
    // once and twice would order it differently.
    for (std::uint32_t c = 0; c < 65536; ++c) {
        const char16_t u = Table().Upper(static_cast<char16_t>(c));
        ASSERT_EQ(Table().Upper(u), u) << c;
    }
}

TEST(NameCollation, AgreesWithTheTable)
{
    const UpcaseTable& t = Table();
    for (std::uint32_t a = 0x20; a < 0x3000; a += 7) {
        for (std::uint32_t b : {0x41u, 0x61u, 0xC9u, 0xE9u, 0x3A9u, 0x3C9u, a + 1, a ^ 0x20}) {
            const std::u16string na {u'x', static_cast<char16_t>(a)};
            const std::u16string nb {u'x', static_cast<char16_t>(b)};
            const int order = CompareNames(t, na, nb);
            const char16_t ua = t.Upper(static_cast<char16_t>(a));
            const char16_t ub = t.Upper(static_cast<char16_t>(b));
            if (ua != ub)
                EXPECT_EQ(order, ua < ub ? -1 : 1) << a << " " << b;
            else
                EXPECT_EQ(order, a == b ? 0 : (a < b ? -1 : 1)) << a << " " << b;
        }
    }
    EXPECT_LT(CompareNames(t, u"abc", u"ABCD"), 0);
    EXPECT_LT(CompareNames(t, u"README.TXT", u"readme.txt"), 0);
}

}  // namespace
