// One bit per NTFS cluster, set while the cluster holds data still needed or has been handed
// out. It exists before the FAT grid is laid (the grid is chosen from where the data lies) and
// then becomes part of the allocator.
#pragma once

#include <cstdint>
#include <span>

#include "fat/ntfs_geometry.h"
#include "fat/zeroed_table.h"

class UsedClusters {
public:
    // A bit for every cluster of the NTFS volume, all clear.
    explicit UsedClusters(const NtfsGeometry& volume);

    // A cluster the map does not cover (the NTFS volume ended inside the last FAT cluster)
    // reads as in use and cannot be marked, so it is never handed out.
    bool TestBit(std::uint64_t cluster) const;
    void SetBits(std::uint64_t first, std::uint64_t count) { Mark(first, count, true); }
    void ClearBits(std::uint64_t first, std::uint64_t count) { Mark(first, count, false); }
    // Number of clusters in use among first .. first + count - 1; clusters without a bit count.
    std::int64_t CountInUse(std::int64_t first, std::int64_t count) const;

    std::uint32_t Count() const { return clusterCount; }
    // Bit n % 8 of byte n / 8 for cluster n.
    std::span<const std::uint8_t> Bytes() const { return bits; }

private:
    void Mark(std::uint64_t first, std::uint64_t n, bool inUse);

    ZeroedBytes bits;
    std::uint32_t clusterCount = 0;
};
