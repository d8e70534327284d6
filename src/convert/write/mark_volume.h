// Whether a mark found in sector 15 belongs to the volume it was read from. A mark names the
// length of the volume it was written in, and it is only ever written into an NTFS volume or
// the FAT32 volume it becomes; sector 0 of such a volume is always one of the two boot
// records, since each is written in one piece. Sector 15 of anything else (a whole disk,
// where it lies in the gap before the first partition) holds no mark of ours, whatever it
// looks like: taking it for one would write across partitions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "fat/layout.h"

class CVolumeDevice;

// True when `bootSector` is an NTFS boot sector or a FAT32 boot record of a file system no
// longer than the `markSectors` the mark names. Whether that is the device's length is for
// the one who reads what the mark points to: a mark of another size is refused there, never
// passed over, since the volume may be half converted.
bool MarkFitsVolume(std::span<const std::uint8_t, fat32::kSectorBytes> bootSector, std::uint64_t markSectors);

// The same for sector 0 of `device`; throws SimpleException when it cannot be read.
bool MarkFitsVolume(CVolumeDevice& device, std::uint64_t markSectors);

// The layout both marks share: eight bytes naming whose mark it is, a version, the length of the
// volume it was written in, three numbers of its owner's, and a CRC-64 of all that, so that a
// torn write is never taken for a mark. All fields little-endian.
namespace sector_mark {
inline constexpr std::uint64_t kSector = 15;  // unused by NTFS but to start a system, and by FAT32
inline constexpr std::size_t kMagic = 0;      // 8 bytes
inline constexpr std::size_t kVersion = 8;    // u32
inline constexpr std::size_t kVolume = 16;    // u64: sectors of the volume
inline constexpr std::size_t kFields = 24;    // u64 each, kFieldCount of them
inline constexpr std::size_t kFieldCount = 3;
inline constexpr std::size_t kSum = 48;       // u64: CRC-64 of bytes 0..47
using Magic = std::array<char, 8>;
static_assert(kFields + 8 * kFieldCount == kSum && kSum + 8 <= fat32::kSectorBytes);
}  // namespace sector_mark

struct SectorMark {
    std::uint32_t version = 0;
    std::uint64_t volumeSectors = 0;
    std::array<std::uint64_t, sector_mark::kFieldCount> fields {};
};

// The whole sector of `mark` with `magic` (zeros past the checksum). Throws SimpleException
// naming `what` should the encoding not fit, which would be our own fault.
void BuildSectorMark(const sector_mark::Magic& magic, const SectorMark& mark,
                     std::span<std::uint8_t, fat32::kSectorBytes> sector, const char* what);

// Whether `sector` starts with `magic`: a mark of that owner, whole or torn.
bool StartsWithMark(std::span<const std::uint8_t, fat32::kSectorBytes> sector, const sector_mark::Magic& magic);

// The mark in `sector`; nullopt when there is none. A sector that starts with `magic` but fails
// the checksum, or whose version lies outside firstVersion .. lastVersion, is no mark either;
// `torn` says when that was the case.
std::optional<SectorMark> ParseSectorMark(std::span<const std::uint8_t, fat32::kSectorBytes> sector,
                                          const sector_mark::Magic& magic, std::uint32_t firstVersion,
                                          std::uint32_t lastVersion, bool* torn = nullptr);

// Whether a mark that names a volume of `markSectors` belongs to `device` (MarkFitsVolume);
// when it does not, logs that the mark in sector 15, `kind` ("a journal", "an undo"), is
// ignored. Throws SimpleException when sector 0 cannot be read.
bool MarkBelongsHere(CVolumeDevice& device, std::uint64_t markSectors, const char* kind);
