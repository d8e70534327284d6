// Short (8.3) names of FAT directory entries: built from the 8.3 names NTFS keeps, or
// generated for names that have none; their checksum; and which long names FAT can hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// The 11 name bytes of a short entry, in code page 437: base name in bytes 0 to 7, extension
// in 8 to 10, each padded with spaces. A first byte 0xE5 (which would mark the entry deleted)
// is stored as 0x05.
using ShortNameBytes = std::array<unsigned char, 11>;

// Bits of the case flags byte (offset 0x0C): show the base name / the extension in lower case.
constexpr unsigned char kCaseLowerBase = 0x08;
constexpr unsigned char kCaseLowerExtension = 0x10;

struct ShortName {
    ShortNameBytes bytes;
    unsigned char caseFlags = 0;
};

// The short name for an 8.3 name NTFS keeps (DOS or Win32-and-DOS namespace): split at the last
// ".", upper-cased with the code page's mapping; a character the code page lacks becomes "_".
// The case flags mark a base name or extension that starts with a letter still lowercase after
// upper-casing (one without a capital in the code page).
ShortName ShortNameFromDosName(std::u16string_view dosName);

// Characters a long name may hold but a short name (and a volume label) may not: control
// characters and + , ; = [ ] " * / : < > ? \ |.
bool IsInvalidInShortName(unsigned char c);

// The checksum a long-name entry carries of its short entry.
std::uint8_t ShortNameChecksum(const ShortNameBytes& bytes);

// The name as a reader that ignores long names shows it: "README.TXT", "BASHRC~1".
std::u16string ShortNameText(const ShortNameBytes& bytes);

// Whether FAT can hold the name as a long name: 1 to 255 UTF-16 units, no control character,
// none of " * / : < > ? \ |, and no dot or space at the end.
bool IsFatLongNameValid(std::u16string_view name);

// The short names of one directory, compared as FAT drivers and the way back to NTFS compare
// them: case-blind (by the code page's own case mapping). Register every short name kept from
// NTFS first, then generate one for each name that has none; generated names are unique
// against both.
class ShortNameSet {
public:
    struct Alias {
        ShortNameBytes bytes;
        // True unless the long name reads exactly as the short name (an upper-case 8.3 name
        // such as "README.TXT"): then the short entry alone holds it. Generated short names
        // carry no case flags, so "readme.txt" needs its long-name entries.
        bool needsLongName;
    };

    // False when the directory already holds the name, case ignored (a kept name that became
    // equal to another one on its way into the code page); such a file needs a generated name
    // instead.
    bool Add(const ShortNameBytes& bytes);
    bool Contains(const ShortNameBytes& bytes) const;

    // A new short name for `longName` (which IsFatLongNameValid accepts), registered in the
    // set. The basis is the upper-cased name without spaces and leading dots, invalid
    // characters as "_", up to 8 characters before the last dot and 3 after it. A numeric tail
    // "~1", "~2", ... is added when the name was changed on the way or does not fit 8.3, or the
    // basis is taken. nullopt when every tail up to "~999999" is taken.
    std::optional<Alias> Generate(std::u16string_view longName);

private:
    struct Hash {
        std::size_t operator()(const ShortNameBytes& bytes) const;
    };
    std::unordered_set<ShortNameBytes, Hash> names;
    // Per basis, the first tail not yet known to be taken: names are only ever added, so the
    // search for the next one can start there (a directory of many similar names stays linear).
    std::unordered_map<ShortNameBytes, std::uint32_t, Hash> nextTail;
};
