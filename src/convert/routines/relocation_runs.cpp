/*
 * Walks and edits run lists by VCN. The walker turns runs into groups of cluster numbers, while
 * splitting and merging change a list in place and rely on its VCN order. Splitting finds its run
 * through the same binary search that callers can use directly.
 */
#include "convert/routines/relocation_runs.h"

#include <algorithm>

GroupWalker::GroupWalker(const RunList& runs_, std::uint32_t ratio_) : runs(runs_), ratio(ratio_), lcns(ratio_) {}

// With ratio 4, runs of VCNs 0-5 at 100 and 6-7 at 300 give 100-103, then 104, 105, 300, 301: a
// group can span runs.
bool GroupWalker::NextGroup(std::uint32_t& count, std::uint64_t& firstVcn)
{
    std::uint32_t filled = 0;
    const std::uint64_t start = vcn;
    while (filled < ratio && run < runs.size()) {
        const DataRun_Entry& r = runs[run];
        if (r.clusters == 0 || vcn < r.startVcn || vcn > r.lastVcn) {
            // A run that does not hold the current VCN: past it, or a gap after it.
            if (vcn > r.lastVcn || r.clusters == 0) {
                ++run;
                continue;
            }
            // Clusters gathered before the gap are still handed out; the next call then finds no
            // run and returns false.
            run = runs.size();  // a gap in the VCNs: no groups follow
            break;
        }
        lcns[filled++] = r.lcn + static_cast<std::int64_t>(vcn - r.startVcn);
        ++vcn;
        if (vcn > r.lastVcn)
            ++run;
    }
    if (filled == 0)
        return false;
    count = filled;
    firstVcn = start;
    return true;
}

bool GroupWalker::Consecutive(std::uint32_t count) const
{
    for (std::uint32_t i = 1; i < count; ++i) {
        if (lcns[i] != lcns[i - 1] + 1)
            return false;
    }
    return true;
}

std::size_t FindRun(const RunList& runs, std::uint64_t vcn)
{
    // Runs are in VCN order: the last run starting at or before `vcn` is the only candidate.
    auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                               [](std::uint64_t v, const DataRun_Entry& r) { return v < r.startVcn; });
    if (it == runs.begin())
        return runs.size();
    --it;
    // The candidate may end before `vcn`, which then falls in a gap or past the end.
    if (it->clusters == 0 || vcn > it->lastVcn)
        return runs.size();
    return static_cast<std::size_t>(it - runs.begin());
}

std::size_t SplitRunAt(RunList& runs, std::uint64_t vcn)
{
    const std::size_t i = FindRun(runs, vcn);
    if (i == runs.size() || runs[i].startVcn == vcn)
        return i;
    // Copied before the head is cut, so the tail keeps the old lastVcn. Splitting VCNs 0-9 at 50
    // at VCN 4 leaves 0-3 at 50 and 4-9 at 54.
    DataRun_Entry tail = runs[i];
    const std::uint64_t head = vcn - runs[i].startVcn;
    runs[i].clusters = head;
    runs[i].lastVcn = vcn - 1;
    tail.startVcn = vcn;
    tail.lcn = runs[i].lcn + static_cast<std::int64_t>(head);
    tail.clusters -= head;
    runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
    return i + 1;
}

void MergeAdjacentRuns(RunList& runs, std::size_t first, std::size_t last)
{
    // Run 0 has no run before it to join.
    std::size_t i = std::max<std::size_t>(first, 1);
    last = std::min(last, runs.size());
    while (i <= last && i < runs.size()) {
        DataRun_Entry& before = runs[i - 1];
        const DataRun_Entry& run = runs[i];
        const bool adjacent = run.lcn == before.lcn + static_cast<std::int64_t>(before.clusters) &&
                              run.startVcn == before.startVcn + before.clusters;
        if (run.clusters == 0 || adjacent) {
            before.clusters += run.clusters;
            before.lastVcn = before.startVcn + before.clusters - 1;
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i));
            // The range shrinks with the erased run, and `i` stays put so that the grown run is
            // compared with its new neighbour.
            --last;
            continue;
        }
        ++i;
    }
}

std::uint64_t RunListClusters(const RunList& runs)
{
    // Reads only the last run, so it equals the cluster total only if the runs start at VCN 0
    // without gaps.
    return runs.empty() ? 0 : runs.back().lastVcn + 1;
}
