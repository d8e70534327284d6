/*
 * Carries out the switch from NTFS to FAT32 and reads the result back. StagedFat passes clusters
 * on to the inner writer but holds back those marked as deferred, keeping a copy of every cluster.
 * CommitFat32 then writes a journal if asked, the held clusters, the FAT and the boot record,
 * clears the journal's mark, and has VerifyWritten compare the device with the copies. Once
 * overwriting has begun, a SimpleException is turned into a CommitFailure, so the caller can tell
 * it from one that left NTFS whole.
 */
#include "convert/commit.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "convert/journal.h"
#include "convert/progress.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/fat_table.h"
#include "log/log.h"

using namespace fat32;

namespace {

// Bounds the memory for checking a large FAT: with 512-byte sectors a piece is 1 MiB.
constexpr std::uint32_t kReadPieceSectors = 2048;

[[noreturn]] void Mismatch(const std::string& what)
{
    LogError("read-back after the conversion: %s", what.c_str());
    throw SimpleException("The converted volume does not read back as it was written (" + what +
                              ").\nThe device may be failing; do not use it for data you cannot lose.",
                          1);
}

// Returns the full count of sectors or does not return, since Mismatch throws. The size is widened
// before the multiplication so that it cannot wrap at 32 bits.
std::vector<std::uint8_t> ReadBack(CVolumeDevice& device, std::uint64_t sector, std::uint32_t count, const char* what)
{
    std::vector<std::uint8_t> bytes(std::size_t {count} * kSectorBytes);
    if (!device.ReadBackSectors(bytes.data(), sector, count)) {
        char text[128];
        std::snprintf(text, sizeof text, "%s at sector %llu cannot be read: %s", what,
                      static_cast<unsigned long long>(sector), device.LastErrorText().c_str());
        Mismatch(text);
    }
    return bytes;
}

void Compare(const std::uint8_t* got, const std::uint8_t* want, std::size_t size, const char* what, std::uint64_t where)
{
    if (std::memcmp(got, want, size) == 0)
        return;
    std::size_t at = 0;
    // Needs no bound, because memcmp has already found a difference within size.
    while (got[at] == want[at])
        ++at;
    char text[160];
    std::snprintf(text, sizeof text, "%s %llu differs at byte %zu", what, static_cast<unsigned long long>(where), at);
    Mismatch(text);
}

}  // namespace

void StagedFat::WriteClusters(const void* buffer, std::uint32_t cluster, std::uint32_t count)
{
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const std::uint32_t size = GetClusterBytes();
    // Split into single clusters because a run may be mixed: of clusters 10 to 12 with only 11
    // deferred, 10 and 12 are written now and 11 is queued.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* one = bytes + std::size_t {i} * size;
        // Copied for both kinds: WriteDeferred writes from the copy, and VerifyWritten compares
        // against it. Writing a cluster again replaces its copy, so one queued twice is written
        // twice with the latest bytes.
        written[cluster + i].assign(one, one + size);
        if (deferred && deferred(cluster + i))
            held.push_back(cluster + i);
        else
            inner.WriteClusters(one, cluster + i, 1);
    }
}

void StagedFat::WriteDeferred()
{
    for (std::uint32_t cluster : held)
        inner.WriteClusters(written[cluster].data(), cluster, 1);
    held.clear();
}

void CommitFat32(CVolumeDevice& device, std::span<const std::uint8_t, kSectorBytes> record,
                 std::span<const std::uint32_t> fat, StagedFat& directories, CommitSafety* safety)
{
    // Everything written so far must be on the medium before the first write over NTFS: a
    // failed flush here leaves NTFS untouched, so the commit does not start.
    if (!device.Flush())
        ThrowFlushFailure(device);
    // The journal lies where neither file system looks: a failure while it is written still
    // leaves the NTFS volume whole, and it is a plain failure.
    std::optional<WrittenJournal> journal;
    if (safety && safety->journal && safety->ntfsUse)
        journal = WriteCommitJournal(device, record, fat, directories, *safety->ntfsUse);
    // Set before the first overwriting write, so the caller can read it even when a CommitFailure
    // comes out.
    if (safety)
        safety->journaled = journal.has_value();
    try {
        directories.WriteDeferred();
        if (!FlushFatTable(record, device, fat))
            throw SimpleException("Flush the fat table fail.\nThe device said: " + device.LastErrorText() + ".", 1);
        // The tables must be on the medium before the boot record that points to them; without
        // this flush the device could store them in the other order.
        if (!device.Flush())
            ThrowFlushFailure(device);
        if (!FlushBootRecord(record, device, fat))
            throw SimpleException("Flush fat dbr fail.\nThe device said: " + device.LastErrorText() + ".", 1);
        if (!device.Flush())
            ThrowFlushFailure(device);
        // With a journal the callback runs while the mark is still set, and a SimpleException from
        // it is reported as a cut commit. Without one it waits until the read-back has passed.
        if (journal && safety->beforeClear)
            safety->beforeClear();
    } catch (const SimpleException& e) {
        LogError("the commit failed: %s", e.message.c_str());
        if (journal)
            throw CommitFailure(e.message + "\n" + kCommitCutText);
        throw CommitFailure(e.message +
                            "\nThis happened while the FAT32 structures were being written over the NTFS ones: the "
                            "volume may now be neither NTFS nor FAT32. Do not write to it; a data recovery tool may "
                            "still find the files.");
    }
    // The last write: everything of FAT32 is on the medium already.
    if (journal && !ClearJournalMark(device, journal->markOriginal))
        ThrowClearFailure(device);
    // Mismatch throws a plain SimpleException, which would look like a failure before the commit,
    // so it is wrapped here.
    try {
        VerifyWritten(device, record, fat, directories.written);
    } catch (const CommitFailure&) {
        throw;
    } catch (const SimpleException& e) {
        throw CommitFailure(e.message);
    }
    if (!journal && safety && safety->beforeClear)
        safety->beforeClear();
}

void VerifyWritten(CVolumeDevice& device, std::span<const std::uint8_t, kSectorBytes> record,
                   std::span<const std::uint32_t> fat, const std::map<std::uint32_t, std::vector<std::uint8_t>>& directories)
{
    // The geometry comes from the record in memory, not from the device, so a badly written boot
    // sector cannot lead the check astray.
    const BootGeometry g = ReadBootGeometry(record);
    for (std::uint64_t sector : {std::uint64_t {0}, std::uint64_t {g.backupSector}})
        Compare(ReadBack(device, sector, 1, "boot record").data(), record.data(), kSectorBytes, "boot record at sector", sector);
    BootRecord fsInfo;
    BuildFsInfo(record, fat, fsInfo);
    // The backup copy lies as far behind the backup boot record as the first lies behind sector 0:
    // with the usual values 1 and 6, these are sectors 1 and 7.
    for (std::uint64_t sector : {std::uint64_t {g.fsInfoSector}, std::uint64_t {g.backupSector} + g.fsInfoSector})
        Compare(ReadBack(device, sector, 1, "FSInfo").data(), fsInfo.data(), kSectorBytes, "FSInfo at sector", sector);

    // Both FAT copies, entry for entry, in pieces.
    for (std::uint32_t copy = 0; copy < g.fatCount; ++copy) {
        // With 32 reserved sectors and a FAT of 1000, the copies start at sectors 32 and 1032.
        const std::uint64_t start = g.reservedSectors + std::uint64_t {copy} * g.fatSize;
        for (std::uint32_t done = 0; done < g.fatSize; done += kReadPieceSectors) {
            // The last piece may be shorter: 5000 sectors are read as 2048, 2048 and 904.
            const std::uint32_t n = std::min(kReadPieceSectors, g.fatSize - done);
            std::vector<std::uint8_t> got = ReadBack(device, start + done, n, "FAT");
            // Starts as zeros, so the sectors past the last entry of fat are expected to be zero
            // on the device too.
            std::vector<std::uint8_t> want(got.size(), 0);
            const std::size_t first = std::size_t {done} * kFatEntriesPerSector;
            for (std::size_t i = 0; i < want.size() / 4 && first + i < fat.size(); ++i) {
                const std::uint32_t v = fat[first + i];
                // Entries are stored low byte first whatever the host's order: 0x0FFFFFFF becomes
                // FF FF FF 0F.
                want[4 * i] = static_cast<std::uint8_t>(v), want[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
                want[4 * i + 2] = static_cast<std::uint8_t>(v >> 16), want[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
            }
            for (std::size_t i = 0; i < got.size(); i += 4) {
                if (std::memcmp(got.data() + i, want.data() + i, 4) != 0) {
                    char text[128];
                    std::snprintf(text, sizeof text, "FAT copy %u differs at entry %zu", copy + 1, first + i / 4);
                    Mismatch(text);
                }
            }
        }
    }

    const std::uint32_t spc = g.sectorsPerCluster;
    for (const auto& [cluster, bytes] : directories) {
        // Data clusters are numbered from 2 in FAT32, so with 8 sectors per cluster, cluster 5
        // starts 24 sectors into the data area. A smaller number than the first would wrap in the
        // unsigned subtraction.
        const std::uint64_t sector = g.FirstDataSector() + std::uint64_t {cluster - kFirstDataCluster} * spc;
        std::vector<std::uint8_t> got = ReadBack(device, sector, spc, "directory cluster");
        Compare(got.data(), bytes.data(), bytes.size(), "directory cluster", cluster);
    }
}
