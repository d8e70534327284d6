#include "sysconv/output_text.h"

namespace {

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Bytes a character starting with `lead` takes; 0 when `lead` starts none.
std::size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

// Bytes of the character at `at`: its full length when well formed, else 1.
std::size_t CharacterBytes(std::string_view text, std::size_t at)
{
    const std::size_t length = SequenceLength(static_cast<unsigned char>(text[at]));
    if (length == 0 || at + length > text.size())
        return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(static_cast<unsigned char>(text[at + i])))
            return 1;
    }
    return length;
}

}  // namespace

std::size_t Utf8PrefixBytes(std::string_view text, std::size_t maxChars)
{
    std::size_t at = 0;
    for (std::size_t chars = 0; chars < maxChars && at < text.size(); ++chars)
        at += CharacterBytes(text, at);
    return at;
}

std::size_t UnfinishedUtf8Tail(std::string_view text)
{
    // Look back over at most three continuation bytes for the lead byte they belong to.
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if (IsContinuation(byte))
            continue;
        const std::size_t length = SequenceLength(byte);
        return length > back ? back : 0;
    }
    return 0;
}

std::string LabelLine(std::string_view label)
{
    std::size_t cut = label.size();
    if (cut > kMaxLabelBytes) {
        cut = kMaxLabelBytes;
        // Never end inside a character.
        while (cut > 0 && IsContinuation(static_cast<unsigned char>(label[cut])))
            --cut;
    }
    std::string line(label.substr(0, cut));
    line += "\r\n";
    return line;
}
