/*
 * Checks the code page 437 conversions in both directions, byte by byte and over whole strings.
 * glibc serves as the outside reference: its iconv converter judges the decoding, its
 * wide-character functions under a UTF-8 locale judge the case mapping. Literal tables then pin
 * the case pairs above ASCII and the replacement of characters that have no byte.
 */
#include "platform/codepage437.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <map>
#include <string>

namespace {

// glibc's own IBM437 converter is the judge of the byte-to-character table.
char16_t DecodeWithIconv(unsigned char b)
{
    // Little-endian is named outright so that iconv writes no byte order mark, which would take up
    // two of the four output bytes.
    iconv_t cd = iconv_open("UTF-16LE", "IBM437");
    if (cd == iconv_t(-1))
        return 0xFFFF;
    char in[1] = {static_cast<char>(b)};
    unsigned char out[4] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1, outLeft = sizeof out;
    std::size_t done = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    // One UTF-16 unit uses two of the four bytes, so exactly two must be left. Failures return
    // 0xFFFF, which is no character and so shows up as a mismatch in the caller.
    if (done == std::size_t(-1) || outLeft != 2)
        return 0xFFFF;
    return static_cast<char16_t>(out[0] | (out[1] << 8));
}

TEST(Codepage437, EveryByteDecodesAsGlibcDoesAndEncodesBack)
{
    for (unsigned b = 0; b < 256; ++b) {
        char16_t c = Cp437Decode(static_cast<unsigned char>(b));
        EXPECT_EQ(c, DecodeWithIconv(static_cast<unsigned char>(b))) << "byte " << b;
        // Encoding back to the same byte also proves that no two bytes share a character.
        EXPECT_EQ(Cp437Encode(c), std::optional<unsigned char>(b)) << "byte " << b;
    }
}

TEST(Codepage437, CaseMappingAgreesWithUnicodeWhereTheCapitalIsInTheCodePage)
{
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8 == locale_t(0))
        GTEST_SKIP() << "no C.UTF-8 locale";
    for (unsigned b = 0; b < 256; ++b) {
        auto byte = static_cast<unsigned char>(b);
        char16_t c = Cp437Decode(byte);
        EXPECT_EQ(Cp437IsLower(byte), iswlower_l(c, utf8) != 0) << "byte " << b;
        auto upper = static_cast<char16_t>(towupper_l(c, utf8));
        // A capital outside the code page leaves the byte alone: 0x98 is U+00FF, its capital
        // U+0178 has no byte, so 0x98 is expected back.
        EXPECT_EQ(Cp437ToUpper(byte), Cp437Encode(upper).value_or(byte)) << "byte " << b;
    }
    freelocale(utf8);

    // Every pair above ASCII; each other byte stays as it is.
    const std::map<unsigned char, unsigned char> pairs = {
        {0x81, 0x9A} /* u-umlaut */, {0x82, 0x90} /* e-acute */, {0x84, 0x8E} /* a-umlaut */,
        {0x86, 0x8F} /* a-ring */,   {0x87, 0x80} /* c-cedilla */, {0x91, 0x92} /* ae */,
        {0x94, 0x99} /* o-umlaut */, {0xA4, 0xA5} /* n-tilde */,   {0xE5, 0xE4} /* sigma */,
        {0xED, 0xE8} /* phi */};
    for (unsigned b = 0x80; b < 0x100; ++b) {
        auto it = pairs.find(static_cast<unsigned char>(b));
        EXPECT_EQ(Cp437ToUpper(static_cast<unsigned char>(b)), it == pairs.end() ? b : it->second) << "byte " << b;
    }
    EXPECT_EQ(Cp437ToUpper('a'), 'A');
    EXPECT_EQ(Cp437ToUpper('Z'), 'Z');
}

TEST(Codepage437, EncodesTextAndMarksWhatItReplaced)
{
    struct Case {
        std::u16string text;
        std::string bytes;
        bool lossy;
    } cases[] = {
        {u"plain.TXT", "plain.TXT", false},
        {u"\u00dcberfahrt", "\x9A" "berfahrt", false},
        {u"\u00c0 la carte", "_ la carte", true},  // A-grave is not in the code page
        {u"\u4e2d\u6587.txt", "__.txt", true},
        {u"a\U0001F600b", "a_b", true},                          // one character, one "_"
        {std::u16string {u'a', char16_t(0xDC00), u'b'}, "a_b", true},  // a lone surrogate
        {u"", "", false},
    };
    for (const auto& c : cases) {
        // Reset for each case, so a loss in one text cannot show up in the next.
        bool lossy = false;
        EXPECT_EQ(Cp437Encode(c.text, '_', &lossy), c.bytes);
        EXPECT_EQ(lossy, c.lossy);
    }
    // The literal is split because a hex escape takes in every hex digit after it, and "b" and "e"
    // are such digits.
    EXPECT_EQ(Cp437Decode(std::string_view("\x9A" "ber\xE5")), u"\u00dcber\u03c3");
}

}  // namespace
