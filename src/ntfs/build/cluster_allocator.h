// Hands out clusters for new metadata from those the caller marked writable, never one a
// file's data holds. Free space is kept as extents in address order, so each request is
// cheap however large the volume.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ntfs/build/ntfs_build.h"

class ClusterAllocator {
public:
    // `free[lcn]`: the cluster may take new metadata.
    explicit ClusterAllocator(const std::vector<bool>& free);

    std::uint64_t FreeClusters() const { return freeClusters; }
    // The largest free extent, in clusters.
    std::uint64_t LargestExtent() const;

    // One extent of exactly `clusters`, from the smallest free extent that holds it; none
    // when no extent does. For the big pieces that should not be split ($MFT and the like).
    std::optional<NtfsRun> TakeBestFit(std::uint64_t clusters);
    // `clusters` in as few runs as the free space allows, the largest extent first (so the
    // start of $MFT, which must lie in its first run, gets the most room); empty when there
    // is not enough room.
    std::vector<NtfsRun> TakeFewestRuns(std::uint64_t clusters);
    // `clusters` from where the last request of this kind ended, split where it must be:
    // folders' index blocks, placed one after the other.
    std::vector<NtfsRun> TakeNext(std::uint64_t clusters);

private:
    void Carve(std::size_t extent, std::uint64_t clusters, std::vector<NtfsRun>& into);

    std::vector<NtfsRun> extents;  // free, in address order; emptied extents stay with 0 clusters
    std::uint64_t freeClusters = 0;
    std::size_t cursor = 0;
};
