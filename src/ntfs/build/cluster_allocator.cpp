/*
 * Turns a per-cluster map into a list of free extents and serves requests by cutting clusters off
 * the front of an extent. Three strategies share that list and the freeClusters total: smallest
 * extent that fits, largest extents first, and onward from a cursor. Extents are never removed or
 * reordered, because the cursor is an index into the list. Nothing is given back, so the order of
 * requests decides the layout.
 */
#include "ntfs/build/cluster_allocator.h"

#include <algorithm>
#include <numeric>

ClusterAllocator::ClusterAllocator(const std::vector<bool>& free)
{
    std::uint64_t lcn = 0;
    const std::uint64_t end = free.size();
    while (lcn < end) {
        if (!free[lcn]) {
            ++lcn;
            continue;
        }
        // A stretch of free clusters becomes one extent: a map of free, free, used, free gives {0,
        // 2} and {3, 1}.
        const std::uint64_t start = lcn;
        while (lcn < end && free[lcn])
            ++lcn;
        extents.push_back({start, lcn - start});
        freeClusters += lcn - start;
    }
}

std::uint64_t ClusterAllocator::LargestExtent() const
{
    std::uint64_t largest = 0;
    for (const NtfsRun& e : extents)
        largest = std::max(largest, e.clusters);
    return largest;
}

// The extent must hold at least `clusters`, or the subtractions wrap. A piece that begins where
// the last run in `into` ends lengthens that run, so 10..14 followed by 15..17 is one run of 8
// clusters.
void ClusterAllocator::Carve(std::size_t extent, std::uint64_t clusters, std::vector<NtfsRun>& into)
{
    NtfsRun& e = extents[extent];
    if (!into.empty() && into.back().lcn + into.back().clusters == e.lcn)
        into.back().clusters += clusters;
    else
        into.push_back({e.lcn, clusters});
    e.lcn += clusters;
    e.clusters -= clusters;
    freeClusters -= clusters;
}

std::optional<NtfsRun> ClusterAllocator::TakeBestFit(std::uint64_t clusters)
{
    std::size_t best = extents.size();
    for (std::size_t i = 0; i < extents.size(); ++i) {
        // The strict comparison lets the first of equally small extents win, which is the one at
        // the lowest address.
        if (extents[i].clusters >= clusters && (best == extents.size() || extents[i].clusters < extents[best].clusters))
            best = i;
    }
    if (best == extents.size())
        return std::nullopt;
    std::vector<NtfsRun> taken;
    Carve(best, clusters, taken);
    return taken.front();
}

std::vector<NtfsRun> ClusterAllocator::TakeFewestRuns(std::uint64_t clusters)
{
    // Checked before anything is cut, so a refused request leaves the free space untouched.
    if (clusters > freeClusters)
        return {};
    if (auto one = TakeBestFit(clusters))
        return {*one};
    // Indices are sorted instead of the extents, which must stay in address order for the other
    // requests. With extents of 5, 9 and 3 clusters, a request for 13 takes all 9 and then 4 of
    // the 5.
    std::vector<std::size_t> order(extents.size());
    std::iota(order.begin(), order.end(), std::size_t {0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return extents[a].clusters > extents[b].clusters;
    });
    std::vector<NtfsRun> runs;
    for (std::size_t i : order) {
        if (clusters == 0)
            break;
        const std::uint64_t take = std::min(clusters, extents[i].clusters);
        runs.push_back({extents[i].lcn, take});
        extents[i].lcn += take;
        extents[i].clusters -= take;
        freeClusters -= take;
        clusters -= take;
    }
    return runs;
}

std::vector<NtfsRun> ClusterAllocator::TakeNext(std::uint64_t clusters)
{
    if (clusters > freeClusters)
        return {};
    std::vector<NtfsRun> runs;
    // First an extent from the cursor on that holds the whole request, so a folder's blocks
    // stay in one run; failing that, piece by piece.
    for (std::size_t i = cursor; i < extents.size(); ++i) {
        if (extents[i].clusters >= clusters) {
            // Only a request served whole moves the cursor; the piecewise path below leaves it
            // where it was.
            cursor = i;
            Carve(i, clusters, runs);
            return runs;
        }
    }
    for (std::size_t n = 0; clusters > 0 && n < extents.size(); ++n) {
        // Wraps around so that extents before the cursor are tried last: with 5 extents and the
        // cursor at 3 the order is 3, 4, 0, 1, 2.
        const std::size_t i = (cursor + n) % extents.size();
        const std::uint64_t take = std::min(clusters, extents[i].clusters);
        // Emptied extents stay in the list; without this skip they could add runs of 0 clusters.
        if (take == 0)
            continue;
        Carve(i, take, runs);
        clusters -= take;
    }
    return runs;
}
