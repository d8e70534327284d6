// Whether a mark found in sector 15 belongs to the volume it was read from. A mark names the
// length of the volume it was written in, and it is only ever written into an NTFS volume or
// the FAT32 volume it becomes; sector 0 of such a volume is always one of the two boot
// records, since each is written in one piece. Sector 15 of anything else (a whole disk,
// where it lies in the gap before the first partition) holds no mark of ours, whatever it
// looks like: taking it for one would write across partitions.
#pragma once

#include <cstdint>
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
