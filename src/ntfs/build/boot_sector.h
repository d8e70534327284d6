// The NTFS boot sector: the geometry, where $MFT and $MFTMirr start and the record and
// index-block sizes; written last, it is what turns the volume into NTFS.
#pragma once

#include <array>
#include <cstdint>

struct BootSectorFields {
    std::uint64_t volumeSectors = 0;  // the whole partition; NTFS counts one fewer (the backup's)
    std::uint32_t clusterBytes = 0;
    std::uint16_t sectorsPerTrack = 0;
    std::uint16_t heads = 0;
    std::uint32_t hiddenSectors = 0;
    std::uint64_t mftLcn = 0;
    std::uint64_t mftMirrLcn = 0;
    std::uint64_t serial = 0;
};

std::array<std::uint8_t, 512> EncodeBootSector(const BootSectorFields& fields);

// The boot sector's size rule: clusters per unit when the unit is at least a cluster, else
// minus the power of two of its bytes.
std::int8_t ClustersPerUnit(std::uint32_t unitBytes, std::uint32_t clusterBytes);
