/*
 * Turns the raw 11-byte name field of a FAT entry into UTF-16 text, and tests or folds names
 * already in UTF-16. The functions share no state and can be called in any order; both halves of a
 * short name go through one trimming helper.
 */
#include "fat/entry_names.h"

#include "platform/codepage437.h"
#include "platform/unicode_case.h"

namespace {

std::u16string Trimmed(const std::array<std::uint8_t, 11>& name, std::size_t from, std::size_t count, bool lower)
{
    std::size_t length = count;
    // Only trailing padding goes: "A B     " keeps its inner space, and an all-space field gives
    // an empty string.
    while (length > 0 && name[from + length - 1] == ' ')
        --length;
    std::u16string text;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t b = name[from + i];
        // 0x05 in the first byte stands for a real 0xE5, which marks free entries.
        if (from + i == 0 && b == 0x05)
            b = 0xE5;
        const char16_t c = Cp437Decode(b);
        text.push_back(lower ? UnicodeLower(c) : c);
    }
    return text;
}

}  // namespace

std::uint8_t LongNameChecksum(const std::array<std::uint8_t, 11>& name)
{
    // Rotates the 8-bit sum right by one, then adds the byte modulo 256: sum 0x01 and byte 0x41
    // give 0x80 + 0 + 0x41 = 0xC1.
    std::uint8_t sum = 0;
    for (std::uint8_t b : name)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
    return sum;
}

std::u16string DecodeShortName(const std::array<std::uint8_t, 11>& name, std::uint8_t ntCase, bool applyCase)
{
    // "README  TXT" with ntCase 0x08 gives "readme.TXT".
    std::u16string text = Trimmed(name, 0, 8, applyCase && (ntCase & 0x08));
    const std::u16string ext = Trimmed(name, 8, 3, applyCase && (ntCase & 0x10));
    if (!ext.empty())
        text += u'.' + ext;
    return text;
}

std::string NtfsNameProblem(std::u16string_view name)
{
    if (name.empty())
        return "an empty name";
    if (name == u"." || name == u"..")
        return "the name \".\" or \"..\"";
    if (name.size() > 255)
        return "a name longer than 255 characters";
    for (char16_t c : name) {
        if (c < 0x20)
            return "a control character in its name";
        // The narrowing cast loses nothing, since a match is one of these ASCII characters.
        if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
            return std::string("the character '") + static_cast<char>(c) + "' in its name";
    }
    return {};
}

std::u16string FoldCase(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t& c : folded)
        c = UnicodeUpper(c);
    return folded;
}
