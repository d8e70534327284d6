// The bytes of a file past its valid data length, which NTFS reads as zeros whatever its
// clusters hold (preallocated files leave there what a deleted file left): written as zeros
// into the file's own clusters before the commit, so that FAT32, which has no valid length,
// reads the file as NTFS does. NTFS never reads those bytes, so a cut before the commit leaves
// every file as NTFS reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/scan/file_data.h"

class CVolumeDevice;

// Where a stretch of a file's data lies: `sectors` sectors from `sector` on hold its bytes from
// `offset` on (a whole number of sectors into the data).
struct DataStretch {
    std::uint64_t offset = 0;
    std::uint64_t sector = 0;
    std::uint64_t sectors = 0;
};

// The sectors WriteStaleZeros writes for `stale` over `stretches`.
std::uint64_t StaleSectors(const std::vector<DataStretch>& stretches, StaleRange stale);

// Writes zeros over the bytes of `stale` that `stretches` place; the valid bytes in front of
// stale.first in its sector are read and written back as they are (a sector that cannot be read
// is written as zeros, as unreadable data is wherever it moves, and `damaged` is set). Returns
// the sectors written. A failed write throws SimpleException with the device's error.
std::uint64_t WriteStaleZeros(CVolumeDevice& device, const std::vector<DataStretch>& stretches, StaleRange stale,
                              bool* damaged);
