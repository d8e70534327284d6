#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, RoundTripsAndReplacesWhatCannotBeEncoded)
{
    struct Case {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"plain.txt", "plain.txt"},
        {u"K\u00e4se \u20ac", "K\xC3\xA4se \xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    }
    // An unpaired surrogate (legal in an NTFS name) and a cut UTF-8 sequence.
    EXPECT_EQ(Utf16ToUtf8(std::u16string {u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Utf8ToUtf16("a\xE2\x82"), u"a\uFFFD\uFFFD");
}

}  // namespace
