// The names a FAT directory entry carries, decoded: the 8.3 name with its lower-case flags,
// the checksum that ties long-name entries to it, and the test of what NTFS can hold.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The checksum each long-name entry keeps of the 11 bytes of its short name.
std::uint8_t LongNameChecksum(const std::array<std::uint8_t, 11>& name);

// "BASE.EXT" (no dot without an extension), from code page 437, lower-cased where `ntCase`
// says (0x08 base, 0x10 extension) when `applyCase`.
std::u16string DecodeShortName(const std::array<std::uint8_t, 11>& name, std::uint8_t ntCase, bool applyCase);

// Why NTFS cannot hold the name, or empty when it can: an empty name, "." or "..", more than
// 255 units, a control character or one of \ / : * ? " < > |.
std::string NtfsNameProblem(std::u16string_view name);

// The name as NTFS compares names: upper-cased unit by unit, by the table of the $UpCase we
// write.
std::u16string FoldCase(std::u16string_view name);
