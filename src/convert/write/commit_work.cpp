/*
 * Sizes the commit's work from the boot record's FAT size and the caller's directory byte counts,
 * adding the NTFS state runs when there will be a journal.
 */
#include "convert/write/commit_work.h"

#include "convert/write/journal.h"
#include "fat/boot_record.h"

CommitWork CommitWorkOf(std::span<const std::uint8_t, fat32::kSectorBytes> record, std::uint64_t deferredBytes,
                        std::uint64_t directoryBytes, const CommitSafety* safety)
{
    CommitWork work;
    // The size of one FAT copy, not of both.
    work.fatBytes = std::uint64_t {ReadBootGeometry(record).fatSize} * fat32::kSectorBytes;
    work.deferredBytes = deferredBytes;
    work.directoryBytes = directoryBytes;
    // Without a journal or an NTFS map, stateBytes keeps its initial value.
    work.journal = safety && safety->journal && safety->ntfsUse;
    if (work.journal) {
        for (const StateRun& run : safety->ntfsState)
            work.stateBytes += run.count * fat32::kSectorBytes;
    }
    return work;
}
