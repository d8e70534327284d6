#include "convert/model/phase_table.h"

#include <algorithm>

#include "fat/layout.h"

StepWork JournalWork::All() const
{
    StepWork all = targets;
    for (const StepWork* step : {&write, &flush, &readBack}) {
        all.io += step->io;
        all.cpu += step->cpu;
    }
    return all;
}

JournalWork JournalWorkOf(std::uint64_t journalBytes, std::uint64_t targetBytes)
{
    JournalWork work;
    // Read from the medium: what they hold there is what a later run compares.
    work.targets.io.readBack = targetBytes;
    // Laid out (the FAT encoded) and summed as it is written.
    work.write.io.write = WriteWork(journalBytes);
    work.write.cpu = journalBytes;
    work.flush.io.flush = FlushWork(journalBytes);
    // The mark is written, flushed and read back after the journal.
    work.readBack.io.readBack = journalBytes;
    work.readBack.io.flush = 2 * kFlushCost;
    return work;
}

std::array<StepWork, kCommitStepCount> CommitStepWork(const CommitWork& w)
{
    const std::uint64_t fats = 2 * w.fatBytes;
    // The journal holds one FAT (both copies share its bytes), the deferred directory
    // clusters, and the old bytes and a checksum of eight bytes of every sector it will write;
    // before it is written, what its targets hold and the NTFS state it rests on are read.
    const std::uint64_t targets = fats + w.deferredBytes;
    const std::uint64_t journalBytes = w.fatBytes + w.deferredBytes + targets + targets / 64;
    const StepWork journal = w.journal ? JournalWorkOf(journalBytes, targets + w.stateBytes).All() : StepWork {};
    // Both FATs are encoded as they are written; what is read back is compared.
    return {StepWork {{.flush = kFlushCost}, 0}, journal, StepWork {{.write = WriteWork(targets)}, fats},
            StepWork {{.flush = FlushWork(targets) + kFlushCost}, 0},
            StepWork {{.readBack = fats + w.directoryBytes, .flush = kFlushCost}, fats + w.directoryBytes}};
}

StepWork CommitCost(const CommitWork& work)
{
    StepWork all;
    for (const StepWork& step : CommitStepWork(work)) {
        all.io += step.io;
        all.cpu += step.cpu;
    }
    return all;
}

Stretch CommitStretch(const CommitWork& work, CommitStep step, const WorkRates& rates)
{
    const auto steps = CommitStepWork(work);
    double all = 0, before = 0;
    const auto index = static_cast<std::size_t>(step);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        all += steps[i].Weight(rates);
        if (i < index)
            before += steps[i].Weight(rates);
    }
    if (all <= 0)
        return {};
    return {static_cast<float>(before / all), static_cast<float>(steps[index].Weight(rates) / all)};
}

namespace {

// The FAT of a volume of `volumeBytes` in clusters of `clusterBytes`: four bytes a cluster,
// and no more clusters than FAT32 holds (past that the clusters grow instead).
std::uint64_t FatBytesOf(std::uint64_t volumeBytes, std::uint32_t clusterBytes)
{
    return clusterBytes == 0 ? 0 : std::min<std::uint64_t>(volumeBytes / clusterBytes, fat32::kMaxClusters) * 4;
}

}  // namespace

PhaseWork EstimateBeforePlan(std::uint64_t recordsInUse, std::uint64_t bitmapBytes, std::uint64_t volumeBytes,
                             std::uint32_t clusterBytes)
{
    PhaseWork work {};
    IoOf(work, Phase::kScan).read = recordsInUse * (ScanRecordCost(clusterBytes) + kAuditRecordCost) + bitmapBytes;
    // The bitmap is copied into memory as it is read, a page fault every 4 KiB.
    CpuOf(work, Phase::kScan) = recordsInUse * kScanRecordCpuCost + bitmapBytes;
    // Where FAT32 keeps the NTFS cluster, the planning builds the whole new FAT. Where the
    // cluster must grow, it lays the new grid over the cluster bitmaps instead, and the FAT is
    // chained after the writes from the clusters in use only.
    const bool clusterKept = clusterBytes != 0 && volumeBytes / clusterBytes <= fat32::kMaxClusters;
    CpuOf(work, Phase::kPlan) =
        recordsInUse * kPlanPasses * kPlanNodeCost + (clusterKept ? FatBytesOf(volumeBytes, clusterBytes) : bitmapBytes);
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
    IoOf(work, Phase::kWrite) = {.read = movedBytes, .write = WriteWork(writeBytes)};
    // Every byte written is summed for the read-back, and summed again as it is read back;
    // moved data is copied through memory on its way.
    CpuOf(work, Phase::kWrite) = nodes * kWriteNodeCost + writeBytes + movedBytes;
    IoOf(work, Phase::kReadBack) = {.readBack = writeBytes, .flush = FlushWork(writeBytes)};
    CpuOf(work, Phase::kReadBack) = writeBytes;
    const StepWork all = CommitCost(commit);
    IoOf(work, Phase::kCommit) = all.io;
    CpuOf(work, Phase::kCommit) = all.cpu;
}

float ReadBackFlushShare(std::uint64_t writeBytes, const WorkRates& rates)
{
    const double flush = rates.flush * static_cast<double>(FlushWork(writeBytes));
    const double read = rates.Of({.readBack = writeBytes}, writeBytes);
    return static_cast<float>(flush / (flush + read));
}
