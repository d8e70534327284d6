#include "convert/names/short_name.h"
#include "fat/entry_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The array reference accepts only literals of exactly 11 characters plus the terminator, so a
// miscounted padding fails to compile. The terminator is not copied.
ShortNameBytes Bytes(const char (&text)[12])
{
    ShortNameBytes bytes;
    std::memcpy(bytes.data(), text, bytes.size());
    return bytes;
}

// Strings let a failed comparison print the name instead of a list of byte values.
std::string Shown(const ShortNameBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ShortName, FromDosNameSplitsUpperCasesAndEscapes)
{
    struct Case {
        std::u16string dosName;
        const char (&bytes)[12];
        unsigned char caseFlags;
    } cases[] = {
        {u"README.TXT", "README  TXT", 0},
        {u"readme.txt", "README  TXT", 0},
        {u"DATA", "DATA       ", 0},
        {u"LONGFI~1.HTM", "LONGFI~1HTM", 0},
        {u"A.B", "A       B  ", 0},
        {u"\u00fcBER.TXT", "\x9A" "BER    TXT", 0},         // u-umlaut has its capital
        {u"\u03c3ABC.TXT", "\xE4" "ABC    TXT", 0},         // sigma 0xE5 to its capital 0xE4
        {u"\u00e0BC.TXT", "\x85" "BC     TXT", kCaseLowerBase},  // a-grave has no capital
        {u"ABC.\u00e0", "ABC     \x85  ", kCaseLowerExtension},
        {u"\u00c0BC.TXT", "_BC     TXT", 0},            // A-grave is not in the code page
        {u"TOOLONGNAME.TEXT", "TOOLONGNTEX", 0},        // cut, never spilled into the extension
    };
    for (const auto& c : cases) {
        ShortName name = ShortNameFromDosName(c.dosName);
        EXPECT_EQ(Shown(name.bytes), Shown(Bytes(c.bytes)));
        EXPECT_EQ(name.caseFlags, c.caseFlags) << Shown(name.bytes);
    }
}

// The checksums mtools wrote into the long-name entries of the short names it generated.
TEST(ShortName, ChecksumMatchesMtools)
{
    // The checksum links long-name entries to their short entry, so it has to change with the tail
    // alone: LONGFI~1 gives 0xD4, LONGFI~2 gives 0x95.
    struct Case {
        const char (&bytes)[12];
        std::uint8_t checksum;
    } cases[] = {
        {"README  TXT", 0x73}, {"THEQUI~1MPE", 0x36}, {"BASHRC~1   ", 0x76},
        {"A_B~1   TXT", 0x9D}, {"FOOBAR~1TXT", 0x07}, {"\x9A" "BERFA~1MP3", 0x70},
        {"__      TXT", 0xFB}, {"AB~1    TXT", 0xEC}, {"AB_1_~1 C  ", 0x70},
        {"LONGFI~1TXT", 0xD4}, {"LONGFI~2TXT", 0x95}, {"LONGFI~3TXT", 0xB5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortNameChecksum(Bytes(c.bytes)), c.checksum) << c.bytes;
}

TEST(ShortName, TextAsShownWithoutLongNames)
{
    // Padding is dropped and the dot appears only if there is an extension. A leading 0x05 is read
    // as 0xE5 again, hence the sigma.
    struct Case {
        const char (&bytes)[12];
        std::u16string text;
    } cases[] = {
        {"README  TXT", u"README.TXT"},
        {"BASHRC~1   ", u"BASHRC~1"},
        {"A       B  ", u"A.B"},
        {"\x05" "X      TXT", u"\u03c3X.TXT"},
        {"\x9A" "BER    TXT", u"\u00dcBER.TXT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortNameText(Bytes(c.bytes)), c.text) << c.bytes;
}

TEST(ShortName, LongNameValidity)
{
    // Length counts UTF-16 units, with 255 the longest allowed. Spaces and dots may lead a name
    // but not end it, and control characters are refused.
    struct Case {
        std::u16string name;
        bool valid;
    } cases[] = {
        {u"readme.txt", true},
        {u".bashrc", true},
        {u"a+b,c;d=e[f]", true},
        {u" leading space", true},
        {u"\u4e2d\u6587", true},
        {u"\U0001F600", true},
        {std::u16string(255, u'x'), true},
        {std::u16string(256, u'x'), false},
        {u"", false},
        {u"trailing.", false},
        {u"trailing ", false},
        {u".", false},
        {u"..", false},
        {u"tab\there", false},
        {std::u16string {u'a', 0x1F}, false},
        {u"a\"b", false}, {u"a*b", false}, {u"a/b", false}, {u"a:b", false}, {u"a<b", false},
        {u"a>b", false}, {u"a?b", false}, {u"a\\b", false}, {u"a|b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFatLongNameValid(c.name), c.valid) << c.name.size();
}

// Each name generated alone in an empty directory; where mtools makes the same choice it
// agrees byte for byte (it differs on lossy names that keep 8.3 shape, such as "__.TXT").
TEST(ShortNameSet, GeneratesBasisAndTail)
{
    struct Case {
        std::u16string longName;
        const char (&bytes)[12];
        bool needsLongName;
    } cases[] = {
        {u"README.TXT", "README  TXT", false},
        {u"DATA", "DATA       ", false},
        {u"readme.txt", "README  TXT", true},  // case alone adds no tail
        {u"The Quick Brown Fox.mpeg", "THEQUI~1MPE", true},
        {u".bashrc", "BASHRC~1   ", true},
        {u"a+b.txt", "A_B~1   TXT", true},
        {u"ab[1].c", "AB_1_~1 C  ", true},
        {u"foo.bar.txt", "FOOBAR~1TXT", true},
        {u"a b.txt", "AB~1    TXT", true},
        {u"x.y.z", "XY~1    Z  ", true},
        {u"a.txtx", "A~1     TXT", true},
        {u"longfilename.txt", "LONGFI~1TXT", true},
        {u"\u00dcberfahrt.mp3", "\x9A" "BERFA~1MP3", true},
        {u"\u4e2d\u6587.txt", "__~1    TXT", true},
        {u"\U0001F600.txt", "_~1     TXT", true},
        {u"\u03c3X.TXT", "\xE4" "X      TXT", true},
        {u"\u00e0b.txt", "\x85" "B      TXT", true},
        {u"del\x7f.txt", "DEL_~1  TXT", true},
    };
    for (const auto& c : cases) {
        ShortNameSet set;
        auto alias = set.Generate(c.longName);
        ASSERT_TRUE(alias.has_value());
        EXPECT_EQ(Shown(alias->bytes), Shown(Bytes(c.bytes)));
        EXPECT_EQ(alias->needsLongName, c.needsLongName) << Shown(alias->bytes);
        EXPECT_TRUE(set.Contains(alias->bytes));
    }
}

TEST(ShortNameSet, AvoidsEveryShortNameOfTheDirectory)
{
    ShortNameSet set;
    EXPECT_TRUE(set.Add(ShortNameFromDosName(u"LONGFI~1.TXT").bytes));
    EXPECT_TRUE(set.Add(ShortNameFromDosName(u"README.TXT").bytes));
    EXPECT_TRUE(set.Add(ShortNameFromDosName(u"AB~2").bytes));
    // Refused as a duplicate, because it upper-cases to the README.TXT added above.
    EXPECT_FALSE(set.Add(ShortNameFromDosName(u"readme.txt").bytes));

    // The steps share one set and must stay in this order: "AB~4" finds its plain form taken only
    // because "a   b" was given it one step earlier.
    struct Step {
        std::u16string longName;
        const char (&bytes)[12];
        bool needsLongName;
    } steps[] = {
        {u"longfilename1.txt", "LONGFI~2TXT", true},
        {u"longfilename2.txt", "LONGFI~3TXT", true},
        {u"README.TXT", "README~1TXT", true},  // taken by a kept name: tail and long name
        {u"a b", "AB~1       ", true},
        {u"a  b", "AB~3       ", true},      // ~2 is kept from NTFS
        {u"a   b", "AB~4       ", true},
        {u"AB~4", "AB~4~1     ", true},  // taken: the tail goes after the whole basis
        {u"longfilename", "LONGFI~1   ", true},  // another extension is another name
    };
    for (const auto& s : steps) {
        auto alias = set.Generate(s.longName);
        ASSERT_TRUE(alias.has_value());
        EXPECT_EQ(Shown(alias->bytes), Shown(Bytes(s.bytes)));
        EXPECT_EQ(alias->needsLongName, s.needsLongName) << Shown(alias->bytes);
    }
}

// Names that differ only in case are one name to FAT drivers and to the way back to NTFS: each
// letter with a capital in the code page is upper-cased, and the set compares case-blind.
TEST(ShortNameSet, NamesEqualWhenCaseIsIgnoredGetTheirOwnTails)
{
    // Every lowercase letter above ASCII whose capital is in the code page, with that capital.
    const std::pair<char16_t, char16_t> pairs[] = {
        {u'\u00fc', u'\u00dc'}, {u'\u00e9', u'\u00c9'}, {u'\u00e4', u'\u00c4'}, {u'\u00e5', u'\u00c5'},
        {u'\u00e7', u'\u00c7'}, {u'\u00e6', u'\u00c6'}, {u'\u00f6', u'\u00d6'}, {u'\u00f1', u'\u00d1'},
        {u'\u03c3', u'\u03a3'}, {u'\u03c6', u'\u03a6'}, {u'a', u'A'}};
    for (const auto& [lower, upper] : pairs) {
        SCOPED_TRACE(static_cast<int>(lower));
        // Neither first character is in the code page: both bases are "_" and the letter.
        ShortNameSet set;
        auto first = set.Generate(std::u16string {u'\u0436', upper});
        auto second = set.Generate(std::u16string {u'\u01c4', lower});
        ASSERT_TRUE(first && second);
        const std::u16string expected = std::u16string(u"_") + upper;
        EXPECT_EQ(ShortNameText(first->bytes), expected + u"~1");
        EXPECT_EQ(ShortNameText(second->bytes), expected + u"~2");
    }

    ShortNameSet kept;
    EXPECT_TRUE(kept.Add(Bytes("\x84" "BC     TXT")));      // a-umlaut
    EXPECT_FALSE(kept.Add(Bytes("\x8E" "BC     TXT")));     // its capital
    EXPECT_TRUE(kept.Contains(Bytes("\x8E" "bc     txt")));
    EXPECT_TRUE(kept.Add(Bytes("\x83" "BC     TXT")));      // a-circumflex: no capital here
    EXPECT_TRUE(kept.Add(Bytes("\x05" "X      TXT")));      // 0x05 stands for sigma
    EXPECT_FALSE(kept.Add(Bytes("\xE4" "X      TXT")));
}

// The way back to NTFS reads short names through its own decoder and refuses a folder of two
// names equal when case is ignored (as NTFS compares, by Unicode). It must count two short
// names equal exactly when the set does.
TEST(ShortNameSet, CaseBlindAsTheWayBackCompares)
{
    for (unsigned a = 0x21; a < 0x100; ++a) {
        ShortNameBytes one = Bytes("X?      TXT");
        one[1] = static_cast<unsigned char>(a);
        ShortNameSet set;
        ASSERT_TRUE(set.Add(one));
        const std::u16string folded = FoldCase(DecodeShortName(one, 0, false));
        for (unsigned b = 0x21; b < 0x100; ++b) {
            ShortNameBytes other = one;
            other[1] = static_cast<unsigned char>(b);
            EXPECT_EQ(set.Contains(other), FoldCase(DecodeShortName(other, 0, false)) == folded)
                << "bytes " << a << " and " << b;
        }
    }
}

TEST(ShortNameSet, LongerTailsShortenTheBasis)
{
    ShortNameSet set;
    std::string last;
    for (int i = 1; i <= 100; ++i) {
        // Each long name is different but shares its first letters and extension, so all 100
        // compete for the same basis.
        auto alias = set.Generate(u"longfilename" + std::u16string(i, u'x') + u".txt");
        ASSERT_TRUE(alias.has_value());
        last = Shown(alias->bytes);
        // Base and tail share eight characters: ~9 leaves six letters, ~10 leaves five and ~100
        // leaves four.
        if (i == 9) {
            EXPECT_EQ(last, "LONGFI~9TXT");
        } else if (i == 10) {
            EXPECT_EQ(last, "LONGF~10TXT");
        }
    }
    EXPECT_EQ(last, "LONG~100TXT");
}

TEST(ShortNameSet, RunsOutOfTailsWithoutLooping)
{
    ShortNameSet set;
    // A one-letter basis keeps all of its tails up to "~999999".
    for (int i = 1; i <= 999999; ++i)
        ASSERT_TRUE(set.Generate(u"a b").has_value()) << i;
    // The tail fills seven of the eight places, so the basis AB has shrunk to A. Repeating the
    // same long name yields a new alias on each call.
    EXPECT_TRUE(set.Contains(Bytes("A~999999   ")));
    // One more digit would leave no room for any letter of the basis, and Generate reports this
    // with an empty optional.
    EXPECT_FALSE(set.Generate(u"a b").has_value());
    // Other names are not affected.
    EXPECT_TRUE(set.Generate(u"b c").has_value());
}

}  // namespace
