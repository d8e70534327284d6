/*
 * Keeps one bit per cluster in a zeroed byte vector. clusterCount, fixed in the constructor,
 * bounds every bit access: Mark clamps its range to it, and TestBit answers "in use" beyond it
 * without touching the vector.
 */
#include "fat/used_clusters.h"

#include <algorithm>
#include <bit>

UsedClusters::UsedClusters(const NtfsGeometry& volume)
{
    const std::uint32_t spc = volume.sectorSize == 0 ? 0 : volume.clusterSize / volume.sectorSize;
    // When spc is 0 the map stays empty and TestBit answers true for any cluster.
    if (spc != 0)
        clusterCount = static_cast<std::uint32_t>(volume.totalSectors) / spc;
    // Rounds up to whole bytes: 9 clusters take (9 + 7) / 8 = 2 bytes.
    bits = ZeroedBytes((std::uint64_t {clusterCount} + 7) / 8);
}

bool UsedClusters::TestBit(std::uint64_t cluster) const
{
    if (cluster >= clusterCount)
        return true;
    return (bits[cluster / 8] >> (cluster % 8)) & 1;
}

void UsedClusters::Mark(std::uint64_t first, std::uint64_t n, bool inUse)
{
    const std::uint64_t end = std::min<std::uint64_t>(first + n, clusterCount);
    for (std::uint64_t c = first; c < end; ++c) {
        const auto mask = static_cast<std::uint8_t>(1u << (c % 8));
        if (inUse)
            bits[c / 8] |= mask;
        else
            bits[c / 8] &= static_cast<std::uint8_t>(~mask);
    }
}

std::int64_t UsedClusters::CountInUse(std::int64_t first, std::int64_t n) const
{
    std::int64_t used = 0;
    std::int64_t c = first;
    const std::int64_t end = first + n;
    // Whole bytes at a time where the range covers them; single bits at the edges.
    while (c < end) {
        // For first 6 and n 12, clusters 6 and 7 go bit by bit, 8 to 15 as one byte, 16 and 17 bit
        // by bit.
        if (c >= 0 && c % 8 == 0 && c + 8 <= end && c + 8 <= std::int64_t {clusterCount}) {
            const std::uint8_t byte = bits[static_cast<std::size_t>(c / 8)];
            used += byte == 0 ? 0 : std::popcount(byte);
            c += 8;
        } else {
            used += (c < 0 || TestBit(static_cast<std::uint64_t>(c))) ? 1 : 0;
            ++c;
        }
    }
    return used;
}
