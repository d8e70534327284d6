/*
 * Converts names to and from the 11-byte short form and hands out unique short names within one
 * directory. Text is brought into code page 437 and upper-cased, then placed into a blank field,
 * with the first byte escaped last. The set stores only folded names, so Add, Contains and
 * Generate must all fold before they touch it. Generate tries the plain basis first and numeric
 * tails after that.
 */
#include "convert/names/short_name.h"

#include "platform/codepage437.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kBaseLength = 8;
constexpr std::size_t kExtensionLength = 3;
// "~999999" takes seven of the eight base characters, so the longest tail still leaves room for
// one.
constexpr std::uint32_t kLastTail = 999999;
constexpr unsigned char kDeletedMark = 0xE5;
constexpr unsigned char kDeletedMarkEscape = 0x05;

ShortNameBytes Blank()
{
    ShortNameBytes bytes;
    bytes.fill(' ');
    return bytes;
}

// Expects `bytes` to be blank: parts that are too long are cut, and positions not written keep
// their padding spaces.
void Place(ShortNameBytes& bytes, std::string_view base, std::string_view extension)
{
    std::copy_n(base.begin(), std::min(base.size(), kBaseLength), bytes.begin());
    std::copy_n(extension.begin(), std::min(extension.size(), kExtensionLength),
                bytes.begin() + kBaseLength);
}

void EscapeDeletedMark(ShortNameBytes& bytes)
{
    if (bytes[0] == kDeletedMark)
        bytes[0] = kDeletedMarkEscape;
}

std::string UpperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(Cp437ToUpper(static_cast<unsigned char>(c)));
    return text;
}

// The name as FAT drivers compare short names: case-blind, by the code page's own mapping.
ShortNameBytes Folded(const ShortNameBytes& bytes)
{
    ShortNameBytes folded = bytes;
    // Undone before the case mapping, which must see the real character and not its escape.
    if (folded[0] == kDeletedMarkEscape)
        folded[0] = kDeletedMark;
    for (unsigned char& b : folded)
        b = Cp437ToUpper(b);
    return folded;
}

}  // namespace

bool IsInvalidInShortName(unsigned char c)
{
    // strchr would also match a zero byte at the string's end, but the first test has already
    // caught it.
    return c < 0x20 || c == 0x7F || std::strchr("+,;=[]\"*/:<>?\\|", c) != nullptr;
}

ShortName ShortNameFromDosName(std::u16string_view dosName)
{
    std::string text = UpperCase(Cp437Encode(dosName));
    std::string_view view = text;
    std::size_t dot = view.rfind('.');
    ShortName name {Blank()};
    if (dot == std::string_view::npos)
        Place(name.bytes, view, {});
    else
        Place(name.bytes, view.substr(0, dot), view.substr(dot + 1));
    EscapeDeletedMark(name.bytes);
    if (Cp437IsLower(name.bytes[0]))
        name.caseFlags |= kCaseLowerBase;
    if (Cp437IsLower(name.bytes[kBaseLength]))
        name.caseFlags |= kCaseLowerExtension;
    return name;
}

std::uint8_t ShortNameChecksum(const ShortNameBytes& bytes)
{
    std::uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the byte modulo 256: sum 0x01 and byte 0x41 give
    // 0x80 + 0x41 = 0xC1. The padding spaces count too.
    for (unsigned char b : bytes)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
    return sum;
}

std::u16string ShortNameText(const ShortNameBytes& bytes)
{
    auto trimmed = [](const unsigned char* from, std::size_t length) {
        std::string part(reinterpret_cast<const char*>(from), length);
        // For an all-blank part the search returns npos, and npos + 1 wraps to 0, so the whole
        // part is erased.
        part.erase(part.find_last_not_of(' ') + 1);
        return part;
    };
    std::string base = trimmed(bytes.data(), kBaseLength);
    std::string extension = trimmed(bytes.data() + kBaseLength, kExtensionLength);
    if (!base.empty() && static_cast<unsigned char>(base[0]) == kDeletedMarkEscape)
        base[0] = static_cast<char>(kDeletedMark);
    std::u16string text = Cp437Decode(base);
    if (!extension.empty())
        text += u'.' + Cp437Decode(extension);
    return text;
}

bool IsFatLongNameValid(std::u16string_view name)
{
    if (name.empty() || name.size() > 255 || name.back() == u'.' || name.back() == u' ')
        return false;
    return std::none_of(name.begin(), name.end(), [](char16_t c) {
        return c < 0x20 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos;
    });
}

std::size_t ShortNameSet::Hash::operator()(const ShortNameBytes& bytes) const
{
    return std::hash<std::string_view> {}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool ShortNameSet::Add(const ShortNameBytes& bytes) { return names.insert(Folded(bytes)).second; }

bool ShortNameSet::Contains(const ShortNameBytes& bytes) const { return names.count(Folded(bytes)) != 0; }

std::optional<ShortNameSet::Alias> ShortNameSet::Generate(std::u16string_view longName)
{
    bool changed = false;
    // Upper-casing does not set `changed`, so "readme.txt" can still get README.TXT without a
    // tail.
    std::string text = UpperCase(Cp437Encode(longName, '_', &changed));

    // Spaces go wherever they are, dots at the front; invalid characters become "_".
    std::string kept;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        // ".bashrc" loses its dot and counts as changed, which leads to BASHRC~1.
        if (b == ' ' || (b == '.' && kept.empty())) {
            changed = true;
            continue;
        }
        if (IsInvalidInShortName(b)) {
            b = '_';
            changed = true;
        }
        kept += static_cast<char>(b);
    }

    // The extension follows the last dot; the dots before it are dropped from the base.
    std::string base, extension;
    // "a.tar.gz" gives base ATAR and extension GZ; the dropped dot forces a tail, so ATAR~1.GZ.
    std::size_t dot = kept.rfind('.');
    if (dot == std::string::npos) {
        base = kept;
    } else {
        extension = kept.substr(dot + 1);
        for (char c : std::string_view(kept).substr(0, dot)) {
            if (c == '.')
                changed = true;
            else
                base += c;
        }
    }
    // Must be decided before the cuts below, which would hide that a part was too long.
    bool fits = !changed && !base.empty() && base.size() <= kBaseLength &&
                extension.size() <= kExtensionLength;
    if (base.size() > kBaseLength)
        base.resize(kBaseLength);
    if (extension.size() > kExtensionLength)
        extension.resize(kExtensionLength);

    auto finish = [&](ShortNameBytes bytes) {
        names.insert(Folded(bytes));
        return Alias {bytes, longName != ShortNameText(bytes)};
    };

    ShortNameBytes plain = Blank();
    Place(plain, base, extension);
    EscapeDeletedMark(plain);
    if (fits && !Contains(plain))
        return finish(plain);

    // A reference into the map, so the loop's progress is kept for the next name with this basis.
    // The tail just handed out is tested once more then, and skipped as taken.
    std::uint32_t& tail = nextTail.try_emplace(plain, 1).first->second;
    for (; tail <= kLastTail; ++tail) {
        std::string suffix = "~" + std::to_string(tail);
        // The base gives way to the tail: LONGDOCU becomes LONGDO~1, and with "~10" LONGD~10. A
        // shorter base such as ATAR stays whole.
        std::string tailed = base.substr(0, std::min(base.size(), kBaseLength - suffix.size()));
        ShortNameBytes candidate = Blank();
        Place(candidate, tailed + suffix, extension);
        EscapeDeletedMark(candidate);
        // Still needed for a fresh tail, since a kept name or another basis may already have
        // produced the same bytes.
        if (!Contains(candidate))
            return finish(candidate);
    }
    // The counter now stands past the last tail, so later calls for this basis fail at once.
    return std::nullopt;
}
