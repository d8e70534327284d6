#include "convert/write/commit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <memory>
#include <new>

#include "convert/write/commit_work.h"
#include "convert/write/crc64.h"
#include "convert/write/journal.h"
#include "convert/model/progress.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/fat_table.h"
#include "fat/fs_info.h"
#include "log/log.h"
#include "log/phase_time.h"
#include "platform/aligned_buffer.h"

using namespace fat32;

namespace {

// Pieces of the read-back: the FAT's own piece size, so both stream alike.
constexpr std::uint32_t kReadPieceSectors = kFatPieceSectors;
// The read-back buffer's alignment lets the uncached reader read straight into it.
constexpr std::size_t kReadAlignment = 4096;

// One buffer for the whole read-back, filled by the reads only: never zeroed, never faulted in
// twice.
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t bytes)
        : size((bytes + kReadAlignment - 1) / kReadAlignment * kReadAlignment),
          memory(static_cast<std::uint8_t*>(AllocateAligned(kReadAlignment, size)))
    {
        if (!memory)
            throw std::bad_alloc();
    }
    std::uint8_t* data() const { return memory.get(); }

private:
    struct Free {
        void operator()(std::uint8_t* p) const { FreeAligned(p); }
    };
    std::size_t size;
    std::unique_ptr<std::uint8_t, Free> memory;
};

void ReadBack(CVolumeDevice& device, std::uint8_t* into, std::uint64_t sector, std::uint32_t count, const char* what)
{
    if (!device.ReadBackSectors(into, sector, count)) {
        char text[128];
        std::snprintf(text, sizeof text, "%s at sector %llu cannot be read: %s", what,
                      static_cast<unsigned long long>(sector), device.LastErrorText().c_str());
        ThrowReadBackMismatch(text);
    }
}

void Compare(const std::uint8_t* got, const std::uint8_t* want, std::size_t size, const char* what, std::uint64_t where)
{
    if (std::memcmp(got, want, size) == 0)
        return;
    std::size_t at = 0;
    while (got[at] == want[at])
        ++at;
    char text[160];
    std::snprintf(text, sizeof text, "%s %llu differs at byte %llu", what, static_cast<unsigned long long>(where),
                  static_cast<unsigned long long>(at));
    ThrowReadBackMismatch(text);
}

}  // namespace

std::uint64_t ClusterChecksum(const std::uint8_t* bytes, std::size_t size)
{
    // The journal's CRC-64: one checksum for everything the commit vouches for.
    return Crc64Of(bytes, size);
}

void StagedFat::WriteClusters(const void* buffer, std::uint32_t cluster, std::uint32_t count)
{
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const std::uint32_t size = GetClusterBytes();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* one = bytes + std::size_t {i} * size;
        written[cluster + i] = ClusterChecksum(one, size);
        if (observe)
            observe(cluster + i, one, size);
        if (deferred && deferred(cluster + i))
            deferredClusters[cluster + i].assign(one, one + size);
        else
            inner.WriteClusters(one, cluster + i, 1);
    }
}

void StagedFat::WriteDeferred()
{
    for (auto& [cluster, bytes] : deferredClusters)
        inner.WriteClusters(bytes.data(), cluster, 1);
    deferredClusters.clear();
}

void CommitFat32(CVolumeDevice& device, std::span<const std::uint8_t, kSectorBytes> record,
                 std::span<const std::uint32_t> fat, StagedFat& directories, CommitSafety* safety,
                 IProgressInfor* progress, const WorkRates& rates)
{
    // Everything written so far must be on the medium before the first write over NTFS: a
    // failed flush here leaves NTFS untouched, so the commit does not start.
    // The bar's stretches, each as wide as its work weighed by what each kind cost so far:
    // the flush of everything before, the journal, both FATs, the flush after them, the
    // read-back.
    const std::uint32_t clusterBytes = ReadBootGeometry(record).sectorsPerCluster * kSectorBytes;
    const CommitWork work = CommitWorkOf(record, directories.DeferredClusters().size() * clusterBytes,
                                         directories.written.size() * clusterBytes, safety);
    const auto stage = [&](CommitStep step) {
        const Stretch s = CommitStretch(work, step, rates);
        return ProgressStage(progress, s.from, s.width);
    };
    ProgressStage before = stage(CommitStep::kFlushBefore);
    PhaseTime flushTime("the commit's first flush");
    if (!device.FlushReporting(&before))
        ThrowFlushFailure(device);
    flushTime.Log();
    // The journal lies where neither file system looks: a failure while it is written still
    // leaves the NTFS volume whole, and it is a plain failure.
    std::optional<WrittenJournal> journal;
    if (safety && safety->journal && safety->ntfsUse) {
        ProgressStage journaling = stage(CommitStep::kJournal);
        PhaseTime time("the journal");
        journal = WriteCommitJournal(device, record, fat, directories, *safety->ntfsUse, &journaling, safety->ntfsState,
                                     rates);
    }
    if (safety)
        safety->journaled = journal.has_value();
    // Nothing of the commit is written yet: a step the user was told is safe stops here instead.
    if (safety && safety->journalPromised && !journal) {
        LogError("no room for the journal the plan counted on; the commit does not start");
        ThrowFailure(kNoJournalRoomText);
    }
    try {
        PhaseTime fatTime("the FATs and the held directory clusters");
        directories.WriteDeferred();
        ProgressStage fats = stage(CommitStep::kFats);
        if (!FlushFatTable(record, device, fat, &fats))
            ThrowFailure("Flush the fat table fail.\nThe device said: " + device.LastErrorText() + ".");
        fatTime.AddBytes(std::uint64_t {2} * ReadBootGeometry(record).fatSize * kSectorBytes);
        fatTime.Log();
        ProgressStage after = stage(CommitStep::kFlushAfter);
        PhaseTime afterTime("the flush after the FATs");
        if (!device.FlushReporting(&after))
            ThrowFlushFailure(device);
        afterTime.Log();
        PhaseTime bootTime("the boot records");
        if (!FlushBootRecord(record, device, fat))
            ThrowFailure("Flush fat dbr fail.\nThe device said: " + device.LastErrorText() + ".");
        if (!device.Flush())
            ThrowFlushFailure(device);
        if (journal && safety->beforeClear)
            safety->beforeClear();
        bootTime.Log();
    } catch (const SimpleException& e) {
        LogError("the commit failed: %s", e.message.c_str());
        if (journal)
            throw CommitFailure(e.message + "\n" + kCommitCutText);
        throw CommitFailure(e.message +
                            "\nThis happened while the FAT32 structures were being written over the NTFS ones: the "
                            "volume may now be neither NTFS nor FAT32. Do not write to it; a data recovery tool may "
                            "still find the files.");
    }
    // The mark stands until everything reads back as written: a run that fails or is cut
    // before then leaves it, and the next one applies the journal and reads it all back again.
    try {
        ProgressStage readBack = stage(CommitStep::kReadBack);
        PhaseTime time("the commit's read-back");
        VerifyWritten(device, record, fat, directories.written, &readBack);
    } catch (const CommitFailure&) {
        throw;
    } catch (const SimpleException& e) {
        throw CommitFailure(journal ? e.message + "\n" + kCommitCutText : e.message);
    }
    // The last write.
    PhaseTime clearTime("the mark's clear");
    if (journal && !ClearJournalMark(device, journal->markOriginal))
        ThrowClearFailure(device);
    if (!journal && safety && safety->beforeClear)
        safety->beforeClear();
}

void VerifyWritten(CVolumeDevice& device, std::span<const std::uint8_t, kSectorBytes> record,
                   std::span<const std::uint32_t> fat, const std::map<std::uint32_t, std::uint64_t>& directories,
                   IProgressInfor* progress)
{
    const BootGeometry g = ReadBootGeometry(record);
    const std::uint32_t spc = std::max<std::uint32_t>(g.sectorsPerCluster, 1);
    const std::uint64_t fatSectors = std::uint64_t {g.fatCount} * g.fatSize;
    const std::uint64_t total = fatSectors + directories.size() * spc;
    // Large enough for a piece of either kind, never larger than all there is to read.
    const std::uint64_t bufferSectors = std::min<std::uint64_t>(
        std::max(kReadPieceSectors, spc), std::max<std::uint64_t>({g.fatSize, directories.size() * spc, spc}));
    ReadBuffer buffer(static_cast<std::size_t>(bufferSectors) * kSectorBytes);
    std::uint64_t checked = 0;
    const auto advance = [&](std::uint64_t sectors) {
        checked += sectors;
        if (progress && total > 0)
            progress->SetFraction(static_cast<float>(static_cast<double>(checked) / static_cast<double>(total)));
    };

    for (std::uint64_t sector : {std::uint64_t {0}, std::uint64_t {g.backupSector}}) {
        ReadBack(device, buffer.data(), sector, 1, "boot record");
        Compare(buffer.data(), record.data(), kSectorBytes, "boot record at sector", sector);
    }
    BootRecord fsInfo;
    BuildFsInfo(record, fat, fsInfo);
    for (std::uint64_t sector : {std::uint64_t {g.fsInfoSector}, std::uint64_t {g.backupSector} + g.fsInfoSector}) {
        ReadBack(device, buffer.data(), sector, 1, "FSInfo");
        Compare(buffer.data(), fsInfo.data(), kSectorBytes, "FSInfo at sector", sector);
    }

    // Both FAT copies against the table's own bytes, a piece at a time.
    std::vector<std::uint8_t> scratch;
    for (std::uint32_t copy = 0; copy < g.fatCount; ++copy) {
        const std::uint64_t start = g.reservedSectors + std::uint64_t {copy} * g.fatSize;
        for (std::uint32_t done = 0; done < g.fatSize;) {
            const std::uint32_t n = std::min(kReadPieceSectors, g.fatSize - done);
            ReadBack(device, buffer.data(), start + done, n, "FAT");
            const std::uint8_t* want = FatSectorBytes(fat, done, n, scratch);
            const std::size_t bytes = std::size_t {n} * kSectorBytes;
            if (std::memcmp(buffer.data(), want, bytes) != 0) {
                std::size_t at = 0;
                while (std::memcmp(buffer.data() + at, want + at, 4) == 0)
                    at += 4;
                char text[128];
                std::snprintf(text, sizeof text, "FAT copy %u differs at entry %llu", copy + 1,
                              static_cast<unsigned long long>(std::uint64_t {done} * kFatEntriesPerSector + at / 4));
                ThrowReadBackMismatch(text);
            }
            done += n;
            advance(n);
        }
    }

    // Directory clusters, runs of neighbours read together.
    const auto perRead = static_cast<std::uint32_t>(bufferSectors / spc);
    for (auto it = directories.begin(); it != directories.end();) {
        const std::uint32_t first = it->first;
        std::uint32_t n = 1;
        auto end = std::next(it);
        while (end != directories.end() && n < perRead && end->first == first + n)
            ++n, ++end;
        const std::uint64_t sector = g.ClusterSector(first);
        ReadBack(device, buffer.data(), sector, n * spc, "directory cluster");
        for (std::uint32_t i = 0; it != end; ++it, ++i) {
            if (ClusterChecksum(buffer.data() + std::size_t {i} * spc * kSectorBytes, std::size_t {spc} * kSectorBytes) !=
                it->second) {
                char text[128];
                std::snprintf(text, sizeof text, "directory cluster %u differs from what was written", it->first);
                ThrowReadBackMismatch(text);
            }
        }
        advance(std::uint64_t {n} * spc);
    }
}
