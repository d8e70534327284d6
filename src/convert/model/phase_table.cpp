#include "convert/model/phase_table.h"

#include <numeric>

std::array<std::uint64_t, kCommitStepCount> CommitStepWork(const CommitWork& w)
{
    const std::uint64_t fats = 2 * w.fatBytes;
    // The journal reads what its targets hold now and the NTFS state it rests on, then is
    // written, flushed and read back; its mark is written, flushed and read back too.
    const std::uint64_t journalBytes = w.fatBytes + w.deferredBytes;
    const std::uint64_t journal =
        w.journal ? fats + w.deferredBytes + w.stateBytes + 2 * journalBytes + 2 * kFlushCost : 0;
    return {kFlushCost, journal, w.deferredBytes + fats, 2 * kFlushCost, fats + w.directoryBytes + kFlushCost};
}

std::uint64_t CommitCost(const CommitWork& work)
{
    const auto steps = CommitStepWork(work);
    return std::accumulate(steps.begin(), steps.end(), std::uint64_t {0});
}

Stretch CommitStretch(const CommitWork& work, CommitStep step)
{
    const auto steps = CommitStepWork(work);
    const double all = static_cast<double>(CommitCost(work));
    const auto index = static_cast<std::size_t>(step);
    const std::uint64_t before = std::accumulate(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(index),
                                                 std::uint64_t {0});
    return {static_cast<float>(static_cast<double>(before) / all), static_cast<float>(static_cast<double>(steps[index]) / all)};
}

namespace {

// The FAT of a volume of `volumeBytes` in clusters of `clusterBytes`: four bytes a cluster.
std::uint64_t FatBytesOf(std::uint64_t volumeBytes, std::uint32_t clusterBytes)
{
    return clusterBytes == 0 ? 0 : volumeBytes / clusterBytes * 4;
}

}  // namespace

PhaseWork EstimateBeforePlan(std::uint64_t recordsInUse, std::uint64_t volumeBytes, std::uint32_t clusterBytes)
{
    PhaseWork work {};
    WorkOf(work, Phase::kScan) = recordsInUse * (ScanRecordCost(clusterBytes) + kAuditRecordCost);
    WorkOf(work, Phase::kPlan) = recordsInUse * kPlanPasses * kPlanNodeCost;
    // A directory entry or a small file's data for most records: a cluster each, at most.
    const std::uint64_t writes = recordsInUse * clusterBytes / 4;
    CommitWork commit;
    commit.fatBytes = FatBytesOf(volumeBytes, clusterBytes);
    commit.journal = true;
    SizeFromPlan(work, writes, 0, commit);
    return work;
}

void SizeFromPlan(PhaseWork& work, std::uint64_t writeBytes, std::uint64_t movedBytes, const CommitWork& commit)
{
    WorkOf(work, Phase::kWrite) = writeBytes + movedBytes;
    WorkOf(work, Phase::kReadBack) = writeBytes + kFlushCost;
    WorkOf(work, Phase::kCommit) = CommitCost(commit);
}
