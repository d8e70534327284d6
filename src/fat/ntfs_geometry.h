// The sizes of the NTFS volume a FAT volume is laid over, for the FAT side's allocator.
#pragma once

#include <cstdint>

// What the allocator needs to know of the NTFS volume, as its boot sector declares it.
struct NtfsGeometry {
    std::uint32_t clusterSize = 0;   // bytes per NTFS cluster
    std::uint32_t sectorSize = 0;    // bytes per sector
    std::uint64_t totalSectors = 0;  // sectors of the NTFS volume (low 32 bits are used)
};
