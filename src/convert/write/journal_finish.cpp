#include "convert/write/journal_finish.h"

#include "convert/write/commit.h"
#include "convert/write/journal.h"
#include "device/volume_device.h"
#include "fat/boot_record.h"
#include "log/log.h"

InterruptedCommit FinishInterruptedCommit(CVolumeDevice& device, const std::string& path,
                                          PhaseBar& bar, const ConversionOptions& options,
                                          const std::function<void()>& beforeClear,
                                          std::vector<std::uint8_t>* staleOriginal)
{
    const std::optional<JournalMark> mark = ReadJournalMark(device);
    if (!mark)
        return InterruptedCommit::None;
    LogInfo("a ready journal of %llu sectors at sector %llu: an interrupted conversion",
            static_cast<unsigned long long>(mark->sectors), static_cast<unsigned long long>(mark->firstSector));
    const LoadedJournal journal = LoadJournal(device, *mark);
    // A volume used after the cut is refused, in a dry run too: what was written since would
    // be lost by finishing, and a fresh conversion would read a volume that is half FAT32.
    // Only one that is all NTFS still may start afresh, once the user lets the record go.
    const JournalStanding standing = StandingOf(device, journal);
    if (standing == JournalStanding::Stale && staleOriginal &&
        (options.dryRun || options.dropStaleRecord ||
         (options.askDropStale && options.askDropStale(kStaleRecordQuestion)))) {
        LogInfo("the stale journal's mark is to be dropped: the volume is converted afresh");
        *staleOriginal = StaleMarkOriginal(journal);
        return InterruptedCommit::Stale;
    }
    if (standing == JournalStanding::Stale)
        ThrowFailure(kStaleRecordText);
    if (standing == JournalStanding::Used)
        ThrowFailure(kVolumeUsedText);

    ConversionSummary summary;
    summary.path = path;
    summary.volumeBytes = journal.volumeSectors * fat32::kSectorBytes;
    summary.finishesInterrupted = true;
    summary.interruptible = true;
    summary.warnings.push_back(kInterruptedWaitingText);
    // The boot record it writes to sector 0 gives the FAT32 cluster.
    for (const JournalExtent& e : journal.extents) {
        if (e.target == 0) {
            std::span<const std::uint8_t, fat32::kSectorBytes> record(journal.bytes.data() + e.data * fat32::kSectorBytes,
                                                                     fat32::kSectorBytes);
            summary.fatClusterBytes = ReadBootGeometry(record).sectorsPerCluster * fat32::kSectorBytes;
        }
    }
    if (options.summary)
        *options.summary = summary;
    if (options.dryRun)
        return InterruptedCommit::Planned;
    if (options.confirm && !options.confirm(summary))
        ThrowFailure(kCancelledMessage);

    // The whole run is the commit's: writing the journal's sectors out, then reading them back.
    PhaseWork work {};
    IoOf(work, Phase::kCommit).write = 1;
    bar.Size(work);
    bar.Enter(Phase::kCommit, kFinishingText);
    try {
        ApplyJournal(device, journal, beforeClear);
    } catch (const SimpleException& e) {
        LogError("finishing the interrupted conversion failed: %s", e.message.c_str());
        throw CommitFailure(e.message + "\n" + kCommitCutText);
    }
    // The mark stands until everything reads back: a run cut or failing before then leaves it,
    // and the next applies the journal and reads it all back again.
    bar.SetFraction(0.5f);
    try {
        VerifyJournalApplied(device, journal);
    } catch (const SimpleException& e) {
        throw CommitFailure(e.message + "\n" + kCommitCutText);
    }
    if (!ClearJournalMark(device, journal))
        ThrowClearFailure(device);
    LogInfo("the interrupted conversion is finished");
    return InterruptedCommit::Finished;
}

std::string DescribeInterruptedCommit(CVolumeDevice& device)
{
    try {
        const std::optional<JournalMark> mark = ReadJournalMark(device);
        if (!mark)
            return {};
        CheckJournalStillApplies(device, LoadJournal(device, *mark));
        return kInterruptedWaitingText;
    } catch (const SimpleException& e) {
        return e.message;
    }
}
