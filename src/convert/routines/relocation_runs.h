// A file's run list as the relocation edits it: a vector of runs in VCN order, walked one FAT
// cluster's worth of VCNs (a group) at a time, split where a move begins or ends, and merged
// where runs end up physically adjacent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/attr_base.h"

using RunList = std::vector<DataRun_Entry>;

// Hands out a file's groups in VCN order: `ratio` consecutive VCNs (fewer at the end of the
// file) with the NTFS cluster of each. Works on a copy of the runs taken when it is made, so
// moves of earlier groups do not disturb the walk. Stops at the end of the runs or at a gap
// in the VCNs.
class GroupWalker {
public:
    GroupWalker(const RunList& runs, std::uint32_t ratio);

    // False when no group is left; otherwise `count` (1 .. ratio) VCNs from `firstVcn` on,
    // whose NTFS clusters Lcn(0) .. Lcn(count - 1) gives.
    bool NextGroup(std::uint32_t& count, std::uint64_t& firstVcn);
    std::int64_t Lcn(std::uint32_t i) const { return lcns[i]; }
    // The group's clusters follow one another on the volume.
    bool Consecutive(std::uint32_t count) const;

private:
    RunList runs;
    std::size_t run = 0;
    std::uint64_t vcn = 0;
    std::uint32_t ratio;
    std::vector<std::int64_t> lcns;
};

// Makes `vcn` the start of a run, splitting the run that holds it, and returns that run's
// index; runs.size() when no run holds `vcn`.
std::size_t SplitRunAt(RunList& runs, std::uint64_t vcn);

// Joins each run of runs[first .. last] that begins where the run before it ends on the
// volume into that run, and drops empty runs. Indexes past the end are clipped.
void MergeAdjacentRuns(RunList& runs, std::size_t first, std::size_t last);
inline void MergeAdjacentRuns(RunList& runs)
{
    MergeAdjacentRuns(runs, 0, runs.size());
}

// The index of the run that holds `vcn`, or runs.size().
std::size_t FindRun(const RunList& runs, std::uint64_t vcn);

// VCNs the runs cover (the last run's last VCN + 1; 0 for none).
std::uint64_t RunListClusters(const RunList& runs);
