/*
 * Builds a redo record of sector images, puts it on the volume under a mark, and replays it onto
 * the target sectors. WriteDropRecord assembles the record in memory, stores it in the given runs
 * and only then writes the mark that names it. ReadDropMark and LoadDropRecord bring it back from
 * the medium, and ApplyDropRecord writes the targets, verifies them and clears the mark. The mark
 * sector is the shared state: it may stand only while a whole record lies behind it, so the record
 * is verified before the mark is set, and the targets before it is cleared.
 */
#include "convert/undo/undo_drop_record.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "convert/write/crc64.h"
#include "convert/write/journal_layout.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "log/log.h"
#include "platform/encoded.h"
#include "platform/le.h"

using namespace journal_layout;

namespace {

// The bytes the drop gives back, in the record's header sector past every field the journal's
// reader knows (covered by the record's checksum like the rest): what a run that finishes an
// interrupted drop reports.
constexpr std::size_t kHeaderFreedBytes = 256;

// LoadDropRecord throws this before ApplyDropRecord gets a record to write from, so its promise
// that nothing was written depends on that order.
constexpr const char* kDamagedRecordText =
    "This volume carries the record of an interrupted deletion of its undo file (NTFSUNDO.BIN), but the record is "
    "damaged or was made for a volume of another size, so it was not used and nothing was written. Check the volume "
    "with fsck.fat, which gives back the clusters the undo file held.";
// Thrown when a target matches neither its saved old bytes nor its new ones. The check has to stay
// ahead of the first write in ApplyDropRecord for the text to hold.
constexpr const char* kUsedAfterCutText =
    "This volume carries the record of an interrupted deletion of its undo file (NTFSUNDO.BIN), but the volume was "
    "written to after the deletion was cut off, so finishing it now would lose what was written since. Nothing was "
    "written. Check the volume with fsck.fat, which gives back the clusters the undo file held.";

using Sector = std::array<std::uint8_t, kSectorBytes>;

// Undoes an attempted mark write. True means that both the write and the flush succeeded; on false
// the mark may still be on the medium, and the caller has to word its message for that.
bool TakeMarkBack(CVolumeDevice& device, const Sector& original)
{
    return device.WriteSectors(original.data(), kJournalMarkSector, 1) && device.Flush();
}

// For failures before the mark is attempted: sector 15 and the targets are still untouched, so
// there is nothing to put back.
[[noreturn]] void FailBeforeDrop(CVolumeDevice& device, const std::string& what)
{
    LogError("the record of the drop: %s: %s", what.c_str(), device.LastErrorText().c_str());
    ThrowFailure(what + ": " + device.LastErrorText() + ". Nothing of the undo file was deleted yet.");
}

// For failures once targets are being written: the mark is left standing, and the text sends the
// user back to drop-undo, which replays the record.
[[noreturn]] void FailUnderWay(CVolumeDevice& device, const std::string& what)
{
    LogError("the drop of the undo file: %s: %s", what.c_str(), device.LastErrorText().c_str());
    ThrowFailure(what + ": " + device.LastErrorText() + ".\n" + kDropCutText);
}

}  // namespace

// Must agree with the offsets WriteDropRecord computes, since the caller reserves room by this
// number. For 3 writes it counts the head, a table of 4 extents (the fourth clears the mark), 3
// new sectors, 1 for the mark's old bytes, the sums rounded up to whole sectors, and 3 old
// sectors.
std::uint64_t DropRecordSectors(std::size_t writes)
{
    const std::uint64_t sums = (std::uint64_t {writes} * kSumBytes + kSectorBytes - 1) / kSectorBytes;
    // The new bytes, the mark's, the sums, then the old bytes of every target.
    return kHeadSectors + ExtentTableSectors(writes + 1) + writes + 1 + sums + writes;
}

void WriteDropRecord(CVolumeDevice& device, const std::vector<DropWrite>& writes, const std::vector<JournalRun>& runs,
                     std::uint64_t freedBytes)
{
    const std::uint64_t total = DropRecordSectors(writes.size());
    std::uint64_t room = 0;
    for (const JournalRun& run : runs)
        room += run.count;
    // The room must equal the total exactly: the pieces below follow the runs alone, so a longer
    // place would read past the record buffer and a shorter one would cut off its tail. The first
    // run must hold the whole head because the mark gives only that run's start, and the run list
    // in the head gives the others.
    if (writes.empty() || runs.empty() || runs.size() > kJournalMaxRuns || runs[0].count < kHeadSectors || room != total)
        ThrowFailure("The place for the record of the deletion does not fit it (our fault). Nothing was changed.");

    Sector markOriginal {};
    if (!device.ReadSectors(markOriginal.data(), kJournalMarkSector, 1))
        ThrowReadFailure(device, kJournalMarkSector, " Nothing was changed.");
    // A mark a drop left before is not what the sector held: the clear writes zeros, as the
    // conversion leaves it.
    if (StartsWithMark(markOriginal, kDropMarkMagic))
        markOriginal.fill(0);

    // The record: header, run list, the table of writes, their bytes, the mark's old bytes,
    // the sums of what each target holds now (so that a later run tells a volume used since),
    // then those bytes themselves (so that it tells a write torn within a sector too).
    const std::uint64_t extents = writes.size() + 1;
    // Units differ here: meta, clearData and oldAt count sectors from the record's start, while
    // sumsAt is a byte offset. With 3 writes the new bytes take meta to meta + 2, the mark's old
    // bytes meta + 3, the sums start at meta + 4, and the old bytes fill the last 3 sectors.
    const std::uint64_t meta = kHeadSectors + ExtentTableSectors(extents);
    const std::uint64_t clearData = meta + writes.size();
    const std::uint64_t sumsAt = (clearData + 1) * kSectorBytes;
    const std::uint64_t oldAt = total - writes.size();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(total) * kSectorBytes, 0);
    ByteWriter w(record.data(), record.size());
    w.bytesAt(0, kHeaderMagic, sizeof kHeaderMagic);
    w.u32(kHeaderVersion, kVersion);
    w.u32(kHeaderRuns, static_cast<std::uint32_t>(runs.size()));
    w.u32(kHeaderExtents, static_cast<std::uint32_t>(extents));
    w.u32(kHeaderTable, static_cast<std::uint32_t>(ExtentTableSectors(extents)));
    w.u64(kHeaderVolume, device.GetSectorCount());
    w.u64(kHeaderTotal, total);
    w.u32(kHeaderStatePieces, 0);
    w.u64(kHeaderStateAt, sumsAt);
    w.u64(kHeaderOldAt, oldAt * kSectorBytes);
    w.u64(kHeaderFreedBytes, freedBytes);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        w.u64(kSectorBytes + i * kRunBytes, runs[i].start);
        w.u64(kSectorBytes + i * kRunBytes + 8, runs[i].count);
    }
    const std::size_t table = kHeadSectors * kSectorBytes;
    Sector now {};
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const DropWrite& write = writes[i];
        const std::size_t at = table + i * kExtentBytes;
        w.u64(at, write.target);
        w.u32(at + 8, 1);
        w.u32(at + 12, write.flushAfter ? kExtentFlushAfter : 0);
        // The extent names its new bytes by sector within the record, but its sum by byte offset.
        w.u64(at + 16, meta + i);
        w.u64(at + 24, sumsAt + i * kSumBytes);
        w.bytesAt(static_cast<std::size_t>((meta + i) * kSectorBytes), write.bytes.data(), kSectorBytes);
        // Targets are read while nothing has been written yet, so a failure here leaves the volume
        // as it was.
        if (!device.ReadSectors(now.data(), write.target, 1))
            ThrowReadFailure(device, write.target, " Nothing was changed.");
        w.u64(static_cast<std::size_t>(sumsAt + i * kSumBytes), Crc64Of(now.data(), kSectorBytes));
        w.bytesAt(static_cast<std::size_t>((oldAt + i) * kSectorBytes), now.data(), kSectorBytes);
    }
    // The clear must be the last extent: ApplyDropRecord stops its loops at it and takes it with
    // back().
    const std::size_t clear = table + writes.size() * kExtentBytes;
    w.u64(clear, kJournalMarkSector);
    w.u32(clear + 8, 1);
    w.u32(clear + 12, kExtentClear | kExtentFlushAfter);
    w.u64(clear + 16, clearData);
    w.bytesAt(static_cast<std::size_t>(clearData * kSectorBytes), markOriginal.data(), kSectorBytes);
    CheckEncoded(w, "the record of the drop of the undo file");

    ForEachPiece(runs, [&](std::uint64_t logical, std::uint64_t sector, std::uint32_t n) {
        if (!device.WriteSectors(record.data() + logical * kSectorBytes, sector, n))
            FailBeforeDrop(device, "Writing the record of the deletion at sector " + std::to_string(sector) + " failed");
    });
    // Without this flush the mark could reach the medium ahead of the record it names.
    if (!device.Flush())
        FailBeforeDrop(device, "Flushing the volume failed");
    std::vector<std::uint8_t> back(std::size_t {kPieceSectors} * kSectorBytes);
    // The buffer holds kPieceSectors sectors, so no piece may be longer than that.
    ForEachPiece(runs, [&](std::uint64_t logical, std::uint64_t sector, std::uint32_t n) {
        if (!device.ReadBackSectors(back.data(), sector, n) ||
            std::memcmp(back.data(), record.data() + logical * kSectorBytes, std::size_t {n} * kSectorBytes) != 0)
            FailBeforeDrop(device, "The record of the deletion did not read back as written (from sector " +
                                       std::to_string(sector) + ")");
    });

    Sector mark {};
    // The checksum covers the whole record, zero padding included, so the buffer must not change
    // after it was written out.
    BuildSectorMark(kDropMarkMagic,
                    {kVersion, device.GetSectorCount(), {runs[0].start, total, Crc64Of(record.data(), record.size())}},
                    mark, "the mark of the drop of the undo file");
    if (!device.WriteSectors(mark.data(), kJournalMarkSector, 1) || !device.Flush()) {
        // The mark may or may not be there; nothing of the drop is.
        const std::string error = device.LastErrorText();
        LogError("the mark of the drop could not be written and flushed: %s", error.c_str());
        // The error text was copied first, because this makes device calls of its own. If it
        // fails, a mark left behind is still usable: the record it names has already read back
        // whole.
        const bool takenBack = TakeMarkBack(device, markOriginal);
        ThrowFailure("Writing the mark of the deletion in sector " + std::to_string(kJournalMarkSector) + " failed: " +
                     error + ". Nothing of the undo file was deleted yet" +
                     (takenBack ? "." : "; if drop-undo then says that a deletion is waiting, let it finish."));
    }
    Sector markBack {};
    if (!device.ReadBackSectors(markBack.data(), kJournalMarkSector, 1) || markBack != mark) {
        LogError("the mark of the drop does not read back as written");
        (void)TakeMarkBack(device, markOriginal);
        ThrowFailure("The mark of the deletion did not read back as it was written. Nothing of the undo file was "
                     "deleted yet.\nThe device may be failing; do not use it for data you cannot lose.");
    }
    LogInfo("the record of the drop: %llu sectors from sector %llu, %llu writes", static_cast<unsigned long long>(total),
            static_cast<unsigned long long>(runs[0].start),
            static_cast<unsigned long long>(writes.size()));
}

std::optional<JournalMark> ReadDropMark(CVolumeDevice& device)
{
    Sector sector {};
    // A read failure must not pass for "no mark": DropUndoFile would then start a new drop over
    // one that is half done.
    if (!device.ReadSectors(sector.data(), kJournalMarkSector, 1))
        ThrowReadFailure(device, kJournalMarkSector);
    bool torn = false;
    const std::optional<SectorMark> found = ParseSectorMark(sector, kDropMarkMagic, kVersion, kVersion, &torn);
    if (torn)
        LogWarning("sector %llu holds a torn mark of a drop: no drop had begun, it is ignored",
                   static_cast<unsigned long long>(kJournalMarkSector));
    if (!found || !MarkBelongsHere(device, found->volumeSectors, "a drop of the undo file"))
        return std::nullopt;
    return JournalMarkOf(*found);
}

LoadedDrop LoadDropRecord(CVolumeDevice& device, const JournalMark& mark)
{
    LoadedDrop drop;
    try {
        drop.journal = LoadJournal(device, mark);
    } catch (const SimpleException& e) {
        // The journal's reader words its refusals for a conversion; the reason goes to the log.
        LogError("the record of the interrupted drop cannot be used: %s", e.message.c_str());
        ThrowFailure(kDamagedRecordText);
    }
    // Read only after LoadJournal has accepted the record, so a damaged one never supplies the
    // figure.
    drop.freedBytes = ByteView(drop.journal.bytes.data(), drop.journal.bytes.size()).u64(kHeaderFreedBytes);
    return drop;
}

void ApplyDropRecord(CVolumeDevice& device, const LoadedDrop& drop)
{
    const LoadedJournal& journal = drop.journal;
    // After a cut some targets hold the new bytes and the rest the old ones; both are accepted.
    // Replay then starts again from the first extent, which does no harm because each write is a
    // full sector image.
    if (ExamineTargets(device, journal) == JournalTargets::Changed) {
        LogError("a sector the drop writes holds neither what it held nor what the drop brings");
        ThrowFailure(kUsedAfterCutText);
    }
    for (const JournalExtent& e : journal.extents) {
        if (e.flags & kExtentClear)
            break;
        for (std::uint32_t done = 0; done < e.count; ++done) {
            if (!device.WriteSectors(journal.bytes.data() + (e.data + done) * kSectorBytes, e.target + done, 1))
                FailUnderWay(device, "Writing sector " + std::to_string(e.target + done) + " failed");
        }
        // These flushes keep the drop's order on the medium. DropUndoFile flags the directory
        // entry's sector, so the entry is marked deleted before any FAT sector frees its clusters.
        if ((e.flags & kExtentFlushAfter) && !device.Flush())
            FailUnderWay(device, "Flushing the volume failed");
    }
    // Covers writes after the last flagged extent, so the result does not depend on the caller
    // flagging its final write.
    if (!device.Flush())
        FailUnderWay(device, "Flushing the volume failed");
    // The mark stands until every sector reads back past the cache as the record has it.
    Sector got {};
    for (const JournalExtent& e : journal.extents) {
        if (e.flags & kExtentClear)
            break;
        for (std::uint32_t done = 0; done < e.count; ++done) {
            const std::uint64_t sector = e.target + done;
            if (!device.ReadBackSectors(got.data(), sector, 1))
                FailUnderWay(device, "Reading back sector " + std::to_string(sector) + " failed");
            if (std::memcmp(got.data(), journal.bytes.data() + (e.data + done) * kSectorBytes, kSectorBytes) != 0) {
                // Not FailUnderWay, because the read itself succeeded and the device has no error
                // text for a mismatch.
                LogError("drop: sector %llu did not read back as written", static_cast<unsigned long long>(sector));
                ThrowFailure("Sector " + std::to_string(sector) +
                             " did not read back as it was written: the device does not keep what is written to "
                             "it.\n" + kDropCutText);
            }
        }
    }
    // A clear the device drops would leave the volume saying that a deletion waits.
    const JournalExtent& clear = journal.extents.back();
    // The sector is compared with the bytes saved in the record, not with zeros, since it may have
    // held something else before the drop. If this fails the targets are already complete, and a
    // later run only repeats them and tries the clear again.
    if (!ClearJournalMark(device, journal) || !device.ReadBackSectors(got.data(), kJournalMarkSector, 1) ||
        std::memcmp(got.data(), journal.bytes.data() + clear.data * kSectorBytes, kSectorBytes) != 0)
        FailUnderWay(device, "Clearing the mark of the deletion in sector " + std::to_string(kJournalMarkSector) +
                                 " failed");
}
