#include "convert/model/phase_table.h"

#include <algorithm>
#include <numeric>

#include "fat/layout.h"

JournalWork JournalWorkOf(std::uint64_t journalBytes, std::uint64_t targetBytes)
{
    // The mark is written, flushed and read back after the journal.
    return {targetBytes + kJournalWriteFactor * journalBytes, FlushWork(journalBytes), journalBytes + 2 * kFlushCost};
}

std::array<std::uint64_t, kCommitStepCount> CommitStepWork(const CommitWork& w)
{
    const std::uint64_t fats = 2 * w.fatBytes;
    // The journal holds one FAT (both copies share its bytes), the deferred directory
    // clusters, and a checksum of eight bytes for every sector it will write; before it is
    // written, what its targets hold and the NTFS state it rests on are read.
    const std::uint64_t targets = fats + w.deferredBytes;
    const std::uint64_t journalBytes = w.fatBytes + w.deferredBytes + targets / 64;
    const std::uint64_t journal = w.journal ? JournalWorkOf(journalBytes, targets + w.stateBytes).All() : 0;
    return {kFlushCost, journal, WriteWork(targets), FlushWork(targets) + kFlushCost,
            fats + w.directoryBytes + kFlushCost};
}

std::uint64_t CommitCpuWork(const CommitWork& work)
{
    return 2 * work.fatBytes + work.directoryBytes;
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

// The FAT of a volume of `volumeBytes` in clusters of `clusterBytes`: four bytes a cluster,
// and no more clusters than FAT32 holds (past that the clusters grow instead).
std::uint64_t FatBytesOf(std::uint64_t volumeBytes, std::uint32_t clusterBytes)
{
    return clusterBytes == 0 ? 0 : std::min<std::uint64_t>(volumeBytes / clusterBytes, fat32::kMaxClusters) * 4;
}

}  // namespace

PhaseWork EstimateBeforePlan(std::uint64_t recordsInUse, std::uint64_t volumeBytes, std::uint32_t clusterBytes)
{
    PhaseWork work {};
    WorkOf(work, Phase::kScan) = recordsInUse * (ScanRecordCost(clusterBytes) + kAuditRecordCost);
    CpuOf(work, Phase::kScan) = recordsInUse * kScanRecordCpuCost;
    CpuOf(work, Phase::kPlan) = recordsInUse * kPlanPasses * kPlanNodeCost + FatBytesOf(volumeBytes, clusterBytes);
    CpuOf(work, Phase::kRelease) = recordsInUse * kReleaseRecordCost;
    // Before the plan only the names are known to be written: a short and a long entry of 32
    // bytes for most records, about twice that for long names.
    const std::uint64_t writes = recordsInUse * 128;
    CommitWork commit;
    commit.fatBytes = FatBytesOf(volumeBytes, clusterBytes);
    commit.journal = true;
    SizeFromPlan(work, recordsInUse, writes, 0, commit);
    return work;
}

void SizeFromPlan(PhaseWork& work, std::uint64_t nodes, std::uint64_t writeBytes, std::uint64_t movedBytes,
                  const CommitWork& commit)
{
    WorkOf(work, Phase::kWrite) = WriteWork(writeBytes) + movedBytes;
    // Every byte written is summed for the read-back, and summed again as it is read back;
    // moved data is copied through memory on its way.
    CpuOf(work, Phase::kWrite) = nodes * kWriteNodeCost + writeBytes + movedBytes;
    WorkOf(work, Phase::kReadBack) = FlushWork(writeBytes) + writeBytes;
    CpuOf(work, Phase::kReadBack) = writeBytes;
    WorkOf(work, Phase::kCommit) = CommitCost(commit);
    CpuOf(work, Phase::kCommit) = CommitCpuWork(commit);
}

float ReadBackFlushShare(std::uint64_t writeBytes)
{
    return static_cast<float>(static_cast<double>(FlushWork(writeBytes)) /
                              static_cast<double>(FlushWork(writeBytes) + writeBytes));
}
