/*
 * Holds keep allocation off clusters NTFS may still read, and the counting here tells how many
 * whole FAT clusters that leaves. The count reflects the holds only when HoldNtfsClusters ran
 * first.
 */
#include "convert/relocation_hold.h"

#include "fat/layout.h"

void HoldNtfsClusters(NBitmap& bitmap, const NtfsClusterMap& ntfsUse)
{
    // File data counts too, should the NTFS bitmap have missed some: a freed source must stay
    // readable by NTFS until the commit.
    for (std::uint64_t c = 0; c < bitmap.bitCount; ++c) {
        if (ntfsUse.InUse(c) || bitmap.TestBit(c))
            bitmap.Hold(c);
    }
}

void ReleaseNtfsClusters(NBitmap& bitmap)
{
    bitmap.Release(0, bitmap.bitCount);
}

std::uint64_t CountSafeGroups(const NBitmap& bitmap)
{
    std::uint64_t safe = 0;
    const std::int64_t ratio = bitmap.ratio;
    // Last start at which a whole group still fits: with ratio 4 and last cluster 103 it is 100.
    // Signed, so a volume shorter than one group gives a negative limit and a count of 0.
    const std::int64_t limit = std::int64_t {bitmap.lastCluster} - ratio + 1;
    for (std::int64_t s = bitmap.dataStart; s <= limit; s += ratio) {
        if (bitmap.reservedStart != NBitmap::kNoReserved && s == std::int64_t {bitmap.reservedStart})
            continue;
        bool free = !bitmap.AnyHeld(s);
        for (std::int64_t c = s; free && c < s + ratio; ++c)
            free = !bitmap.TestBit(static_cast<std::uint64_t>(c));
        safe += free ? 1 : 0;
    }
    return safe;
}

bool OverlapsNtfs(const NBitmap& bitmap, const NtfsClusterMap& ntfsUse, std::uint32_t cluster)
{
    // `cluster` must be at least 2, or the unsigned subtraction wraps. With data start 100 and
    // ratio 4, FAT cluster 5 covers NTFS clusters 112 to 115.
    const std::uint64_t first = bitmap.dataStart + std::uint64_t {cluster - fat32::kFirstDataCluster} * bitmap.ratio;
    return !ntfsUse.AllFree(first, bitmap.ratio);
}
