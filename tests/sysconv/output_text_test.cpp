// The text rules: characters (not bytes) counted for the per-read limit, characters split
// between reads held back, and the label line.
#include <gtest/gtest.h>

#include "sysconv/output_text.h"

namespace {

TEST(OutputText, PrefixCountsCharactersNotBytes)
{
    const struct {
        std::string text;
        std::size_t maxChars;
        std::size_t bytes;
    } cases[] = {
        {"abc", 2, 2},
        {"abc", 10, 3},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, 4},          // two-byte characters
        {"\xE2\x82\xAC\xF0\x9F\x98\x80x", 2, 7},     // three and four bytes
        {"\xFF\xC3\xA9", 1, 1},                      // a stray byte is one character
        {"\xC3" "a", 1, 1},                          // a lead byte without its continuation
        {"", 5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8PrefixBytes(c.text, c.maxChars), c.bytes) << c.text;
}

TEST(OutputText, UnfinishedCharacterAtTheEnd)
{
    const struct {
        std::string text;
        std::size_t tail;
    } cases[] = {
        {"ab", 0},
        {"a\xC3", 1},
        {"a\xC3\xA9", 0},
        {"a\xE2\x82", 2},
        {"a\xF0\x9F\x98", 3},
        {"a\xF0\x9F\x98\x80", 0},
        {"\xA9\xA9", 0},  // continuation bytes without a lead are not held back
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnfinishedUtf8Tail(c.text), c.tail) << c.text;
}

TEST(OutputText, LabelLine)
{
    std::string longAscii(300, 'L');
    std::string longAccented;
    for (int i = 0; i < 200; ++i)
        longAccented += "\xC3\xA9";
    const std::string a259 = std::string(259, 'a');
    const struct {
        std::string label;
        std::string line;
    } cases[] = {
        {"DATA", "DATA\r\n"},
        {"", "\r\n"},
        {longAscii, std::string(260, 'L') + "\r\n"},
        {longAccented, longAccented.substr(0, 260) + "\r\n"},
        {a259 + "\xC3\xA9", a259 + "\r\n"},  // never cut inside a character
    };
    for (const auto& c : cases)
        EXPECT_EQ(LabelLine(c.label), c.line);
}

}  // namespace
