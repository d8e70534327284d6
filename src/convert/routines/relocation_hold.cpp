#include "convert/routines/relocation_hold.h"

#include "fat/layout.h"

void HoldNtfsClusters(NBitmap& bitmap, const NtfsClusterMap& ntfsUse)
{
    // File data counts too, should the NTFS bitmap have missed some: a freed source must stay
    // readable by NTFS until the commit.
    bitmap.HoldInUse(ntfsUse.Bits(), ntfsUse.Clusters());
}

void ReleaseNtfsClusters(NBitmap& bitmap)
{
    bitmap.Release(0, bitmap.BitCount());
}

std::uint64_t CountSafeGroups(const NBitmap& bitmap)
{
    std::uint64_t safe = 0;
    const std::int64_t ratio = bitmap.Ratio();
    const std::int64_t limit = std::int64_t {bitmap.LastCluster()} - ratio + 1;
    const bool reserved = bitmap.ReservedStart() != NBitmap::kNoReserved;
    for (std::int64_t s = bitmap.DataStart(); s <= limit;) {
        // Every group that ends before the next used or held cluster is safe: count them at
        // once, then step over the group that holds that cluster.
        const auto next = static_cast<std::int64_t>(bitmap.NextUsedOrHeld(static_cast<std::uint64_t>(std::max<std::int64_t>(s, 0))));
        const std::int64_t lastFree = std::min(limit, next - ratio);  // start of the last group before `next`
        if (s >= 0 && lastFree >= s) {
            const std::int64_t groups = (lastFree - s) / ratio + 1;
            safe += static_cast<std::uint64_t>(groups);
            const std::int64_t r = std::int64_t {bitmap.ReservedStart()};
            if (reserved && r >= s && r < s + groups * ratio && (r - s) % ratio == 0)
                --safe;  // the group kept back for the root is not room
            s += groups * ratio;
        } else {
            s += ratio;
        }
    }
    return safe;
}

bool OverlapsNtfs(const NBitmap& bitmap, const NtfsClusterMap& ntfsUse, std::uint32_t cluster)
{
    const std::uint64_t first = bitmap.DataStart() + std::uint64_t {cluster - fat32::kFirstDataCluster} * bitmap.Ratio();
    return !ntfsUse.AllFree(first, bitmap.Ratio());
}
