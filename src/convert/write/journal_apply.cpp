/*
 * Takes a journal off the medium, decides whether the volume it lies on may still be finished from
 * it, and replays it. LoadJournal turns the mark into a LoadedJournal, whose extents are offsets
 * into its bytes, and the other steps work from that one object. ExamineTargets sorts the sectors
 * the commit writes into old, new, torn or foreign, and StandingOf joins that with the checksums
 * of the volume's state into one verdict. From there a caller goes one of two ways: ApplyJournal,
 * VerifyJournalApplied and ClearJournalMark in that order, or DropStaleJournalMark for a stale
 * record. That order is the caller's to keep, since none of these steps calls the next.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>

#include "convert/write/commit.h"
#include "convert/write/crc64.h"
#include "convert/write/journal.h"
#include "convert/write/journal_layout.h"
#include "convert/write/torn_write.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/boot_record.h"
#include "log/log.h"
#include "ntfs/ntfs_volume.h"
#include "platform/le.h"

using namespace journal_layout;

namespace {

// Used as a format string by RefuseJournal, so a literal percent sign added here has to be
// doubled. The text without its reason is under 300 characters, which leaves room for a short one
// in the buffer of 512; snprintf cuts off a longer one.
constexpr const char* kDamagedText =
    "This volume carries an interrupted conversion to FAT32, but the record of its last step is damaged (%s), so "
    "it was not used and nothing was written. If the volume still opens as NTFS, its files are all there; "
    "otherwise do not write to it: a data recovery tool may still find the files.";
constexpr const char* kOtherVolumeText =
    "This volume carries the record of an interrupted conversion to FAT32 that was made for a volume of another "
    "size, so it cannot be finished here; nothing was written.";

// Leaves by exception, so the checks below need no return after it, and the code that follows a
// check may rely on what it established.
[[noreturn]] void RefuseJournal(const char* why)
{
    LogError("the journal of an interrupted conversion cannot be used: %s", why);
    char text[512];
    std::snprintf(text, sizeof text, kDamagedText, why);
    ThrowFailure(text);
}

// The head of the journal (header and run list, always in the first run), checked against its
// mark and the volume: the places the journal lies in, and (`oldAt`) where the old bytes of
// its targets start, 0 in a journal that has none.
std::vector<JournalRun> ReadJournalRuns(CVolumeDevice& device, const JournalMark& mark, std::uint64_t volumeSectors,
                                        std::uint64_t& oldAt)
{
    // The head is read before the checksum of the journal can be computed, since the run list in
    // it says where the rest lies. Its fields are therefore bounded one by one here. LoadJournal
    // has already made sure that kHeadSectors sectors fit between the mark's first sector and the
    // end of the volume.
    std::vector<std::uint8_t> head(kHeadSectors * kSectorBytes);
    if (!device.ReadSectors(head.data(), mark.firstSector, kHeadSectors))
        RefuseJournal("it cannot be read");
    ByteView h(head.data(), head.size());
    const std::uint32_t runCount = h.u32(kHeaderRuns);
    // The header repeats the version, length and volume size the mark gives, so a mark that points
    // at anything but its own journal is caught here. The limit on runCount bounds the loop below.
    if (std::memcmp(head.data(), kHeaderMagic, sizeof kHeaderMagic) != 0 || h.u32(kHeaderVersion) != mark.version ||
        h.u64(kHeaderTotal) != mark.sectors || h.u64(kHeaderVolume) != volumeSectors || runCount == 0 ||
        runCount > kJournalMaxRuns)
        RefuseJournal("its header does not match its mark");
    // The field is read only from a version that has it. Zero makes LoadJournal keep the whole
    // journal in memory and makes TornTarget answer false.
    oldAt = mark.version >= kVersion ? h.u64(kHeaderOldAt) : 0;
    // The offset has to fall on a sector boundary, because LoadJournal divides it by the sector
    // size to split the journal into a kept part and the old bytes.
    if (mark.version >= kVersion && (oldAt % kSectorBytes != 0 || oldAt < kHeadSectors * kSectorBytes ||
                                     oldAt / kSectorBytes > mark.sectors))
        RefuseJournal("its header does not match its mark");
    std::vector<JournalRun> runs;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < runCount; ++i) {
        // The run list starts in the second sector of the head; an entry holds the start sector
        // and, 8 bytes on, the count.
        JournalRun run {h.u64(kSectorBytes + std::size_t {i} * kRunBytes), h.u64(kSectorBytes + std::size_t {i} * kRunBytes + 8)};
        // The limits are written as subtractions so that a huge count cannot wrap around. In a
        // volume of 1000 sectors a run at 990 may have 10 sectors, not 11. `sum` never passes
        // mark.sectors, so the last subtraction cannot wrap either. A start beyond the mark's
        // sector keeps the journal clear of sector 0 and of the mark.
        if (run.count == 0 || run.start <= kJournalMarkSector || run.start > volumeSectors ||
            run.count > volumeSectors - run.start || run.count > mark.sectors - sum)
            RefuseJournal("its list of places leaves the volume");
        sum += run.count;
        runs.push_back(run);
    }
    // The first run has to begin where the mark says and hold the whole head, or the head read
    // above was not the journal's own beginning.
    if (sum != mark.sectors || runs[0].start != mark.firstSector || runs[0].count < kHeadSectors)
        RefuseJournal("its list of places does not add up");
    // Places that overlap would make the journal longer than the room it takes: refused before
    // its length is allocated.
    std::vector<JournalRun> sorted = runs;
    // A copy is sorted because the order of `runs` is the order of the journal's bytes: sorting
    // the list itself would scramble the checksum and every offset.
    std::sort(sorted.begin(), sorted.end(), [](const JournalRun& a, const JournalRun& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        // Runs that touch are accepted: 50 sectors at 100 may be followed by a run at 150, but not
        // by one at 149. The sum cannot overflow, as each run was found to lie inside the volume.
        if (sorted[i - 1].start + sorted[i - 1].count > sorted[i].start)
            RefuseJournal("its places overlap");
    }
    return runs;
}

// A journal is the commit of a FAT32 volume: among its writes the boot record, at sector 0,
// of a FAT32 volume our own checks accept on this volume. Anything else would leave a volume
// that no system reads, and still be called a finished conversion.
void CheckWritesFat32(const LoadedJournal& journal)
{
    // A write that covers sector 0 must start there, so testing the target is enough to find the
    // boot record. Its first sector is read straight out of the journal's bytes, which is why this
    // runs after LoadJournal has checked the offsets of the writes.
    bool found = false;
    for (const JournalExtent& e : journal.extents) {
        if (e.target != 0 || (e.flags & kExtentClear))
            continue;
        const std::span<const std::uint8_t, kSectorBytes> record(journal.bytes.data() + e.data * kSectorBytes,
                                                                 kSectorBytes);
        if (!CheckedFat32Geometry(record, journal.volumeSectors))
            RefuseJournal("the boot record it writes is no FAT32 volume of this size");
        found = true;
    }
    if (!found)
        RefuseJournal("it writes no FAT32 boot record");
}

}  // namespace

// The checks go from cheap to costly, and each rests on the one before: the mark's own numbers,
// the head and run list, the checksum over the whole journal, the table of writes, the checksums
// of the state, and last the boot record. A failure at any of them throws, so a returned journal
// has passed them all.
LoadedJournal LoadJournal(CVolumeDevice& device, const JournalMark& mark)
{
    const std::uint64_t volumeSectors = device.GetSectorCount();
    if (mark.volumeSectors != volumeSectors) {
        LogError("the journal was written for %llu sectors, the volume has %llu",
                 static_cast<unsigned long long>(mark.volumeSectors), static_cast<unsigned long long>(volumeSectors));
        ThrowFailure(kOtherVolumeText);
    }
    if (mark.older) {
        LogError("the journal was written by an earlier version, without the checksums of the volume's state");
        ThrowFailure(kOlderJournalText);
    }
    // These limits come before the first read of the journal and before any buffer sized from the
    // mark, so a wrong length cannot ask for an absurd amount of memory.
    if (mark.sectors < kHeadSectors + 1 || mark.sectors > kMaxJournalSectors || mark.sectors > volumeSectors ||
        mark.firstSector <= kJournalMarkSector ||
        mark.firstSector > volumeSectors || volumeSectors - mark.firstSector < kHeadSectors)
        RefuseJournal("its mark names a place outside the volume");

    std::uint64_t oldAt = 0;
    const std::vector<JournalRun> runs = ReadJournalRuns(device, mark, volumeSectors, oldAt);

    LoadedJournal journal;
    journal.volumeSectors = volumeSectors;
    journal.runs = runs;
    // The old bytes of the targets are as long as the FATs: summed with the rest, not kept.
    const std::uint64_t keptSectors = oldAt ? oldAt / kSectorBytes : mark.sectors;
    // With oldAt 40 sectors into a journal of 100, the first 40 are kept in memory and the other
    // 60 only pass through the checksum.
    journal.bytes.resize(static_cast<std::size_t>(keptSectors) * kSectorBytes);
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSectors, mark.sectors)) *
                                    kSectorBytes);
    Crc64 crc;
    // The checksum depends on the order of the bytes, so the pieces have to come in the journal's
    // order, run after run as the list gives them, not by their place on the volume.
    ForEachPiece(runs, [&](std::uint64_t logical, std::uint64_t sector, std::uint32_t n) {
        if (!device.ReadSectors(piece.data(), sector, n))
            RefuseJournal("it cannot be read");
        crc.Update(piece.data(), std::size_t {n} * kSectorBytes);
        // A piece may straddle the end of the kept part. With 40 sectors kept, a piece of 16 that
        // starts at 32 is summed whole, but only its first 8 sectors are copied.
        if (logical < keptSectors)
            std::memcpy(journal.bytes.data() + logical * kSectorBytes, piece.data(),
                        static_cast<std::size_t>(std::min<std::uint64_t>(n, keptSectors - logical)) * kSectorBytes);
    });
    if (crc.Value() != mark.checksum)
        RefuseJournal("its checksum does not match");

    // Only now is the table trusted enough to read, and still every write is checked.
    ByteView all(journal.bytes.data(), journal.bytes.size());
    // The table's length is stored as well as computed from the number of writes, and the two have
    // to agree.
    const std::uint32_t extentCount = all.u32(kHeaderExtents);
    const std::uint64_t tableSectors = all.u32(kHeaderTable);
    if (extentCount == 0 || tableSectors != ExtentTableSectors(extentCount) || kHeadSectors + tableSectors > mark.sectors)
        RefuseJournal("its table of writes does not fit");
    // The first journal sector after the head and the table. No write may take its data or its
    // checksums from before it.
    const std::uint64_t meta = kHeadSectors + tableSectors;
    std::vector<JournalRun> sorted = runs;
    std::sort(sorted.begin(), sorted.end(), [](const JournalRun& a, const JournalRun& b) { return a.start < b.start; });
    std::uint64_t oldSectors = 0;  // the old bytes laid out so far
    for (std::uint32_t i = 0; i < extentCount; ++i) {
        const std::size_t at = kHeadSectors * kSectorBytes + std::size_t {i} * kExtentBytes;
        // An entry holds target, count, flags, data and before, in that order. `data` counts
        // sectors of the journal while `before` counts bytes. `old` is not stored; it is worked
        // out below.
        JournalExtent e {all.u64(at), all.u32(at + 8), all.u32(at + 12), all.u64(at + 16), all.u64(at + 24)};
        const bool clear = (e.flags & kExtentClear) != 0;
        // There is one checksum for each sector overwritten, so `count` of them must fit between
        // `before` and the end of the kept bytes. Dividing the space left avoids a product that
        // might overflow.
        if (!clear && (e.before < meta * kSectorBytes || e.before > journal.bytes.size() ||
                       std::uint64_t {e.count} > (journal.bytes.size() - e.before) / kSumBytes))
            RefuseJournal("a write in it has no record of what it overwrites");
        // The target must lie in the volume and the data in the kept part, since ApplyJournal
        // writes straight from memory. An unknown flag is refused too, as its meaning could not be
        // honoured.
        if (e.count == 0 || e.target > volumeSectors || e.count > volumeSectors - e.target || e.data < meta ||
            e.data > keptSectors || e.count > keptSectors - e.data || (e.flags & ~(kExtentFlushAfter | kExtentClear)))
            RefuseJournal("a write in it leaves the volume");
        // The old bytes lie one write after another in the order of the table, so their places
        // follow from the counts: after a first write of 8 sectors, those of the second start 8
        // sectors past oldAt. Changing the order of the table would pair writes with the wrong old
        // bytes.
        if (oldAt && !clear) {
            if (e.count > mark.sectors - keptSectors - oldSectors)
                RefuseJournal("a write in it has no record of what it overwrites");
            e.old = oldAt + oldSectors * kSectorBytes;
            oldSectors += e.count;
        }
        // The clear must be the last write, and only the last. ApplyJournal and
        // VerifyJournalApplied stop when they meet it, and ClearJournalMark and StaleMarkOriginal
        // take the last write to be it.
        if (clear != (i + 1 == extentCount) || (clear && (e.target != kJournalMarkSector || e.count != 1)) ||
            (!clear && Overlaps(e.target, e.count, kJournalMarkSector, 1)))
            RefuseJournal("its last write is not the mark's");
        // The run starting last at or before the write's end is the only one it can meet
        // first; the runs do not overlap one another (checked with the run list).
        auto after = std::upper_bound(sorted.begin(), sorted.end(), e.target + e.count - 1,
                                      [](std::uint64_t s, const JournalRun& r) { return s < r.start; });
        // For runs at 100 and 300 of 50 sectors each, a write of sectors 140 to 160 finds 300 as
        // the first start past its end, steps back to the run at 100 and is refused. When no run
        // starts at or before the write's end, there is nothing it could meet.
        if (after != sorted.begin() && Overlaps(e.target, e.count, std::prev(after)->start, std::prev(after)->count))
            RefuseJournal("a write in it would overwrite the record itself");
        journal.extents.push_back(e);
    }
    const std::uint32_t stateCount = all.u32(kHeaderStatePieces);
    const std::uint64_t stateAt = all.u64(kHeaderStateAt);
    // The checksums of the state are given by a byte offset, and the decoder gets everything from
    // there to the end of the kept bytes.
    if (stateAt < meta * kSectorBytes || stateAt > journal.bytes.size())
        RefuseJournal("its checksums of the volume do not fit");
    std::optional<std::vector<StatePiece>> state =
        DecodeStatePieces(std::span<const std::uint8_t>(journal.bytes).subspan(static_cast<std::size_t>(stateAt)), stateCount);
    if (!state)
        RefuseJournal("its checksums of the volume do not fit");
    journal.state = std::move(*state);
    CheckWritesFat32(journal);
    return journal;
}

namespace {

// The journal's sector `logical`, read from the place its runs give; false when it cannot be.
bool ReadJournalSector(CVolumeDevice& device, const LoadedJournal& journal, std::uint64_t logical, std::uint8_t* into)
{
    // Each run passed over is taken off `logical`. With runs of 10 and 5 sectors, sector 12 is the
    // third of the second run, at its start plus 2. A sector past the last run gives false.
    for (const JournalRun& run : journal.runs) {
        if (logical < run.count)
            return device.ReadSectors(into, run.start + logical, 1);
        logical -= run.count;
    }
    return false;
}

// Whether sector `index` of write `e` holds (`sector`) a torn write: the old bytes the journal
// keeps (into `old`), themselves checked against their checksum, up to some byte and the
// journal's after it, or the other way round. Always false for a journal without old bytes.
bool TornTarget(CVolumeDevice& device, const LoadedJournal& journal, const JournalExtent& e, std::uint32_t index,
                const std::uint8_t* sector, std::uint8_t (&old)[kSectorBytes])
{
    if (e.old == 0)
        return false;
    // LoadJournal summed the old bytes but did not keep them, so this is a fresh read from the
    // medium, one sector at a time.
    if (!ReadJournalSector(device, journal, e.old / kSectorBytes + index, old))
        RefuseJournal("it cannot be read");
    const ByteView sums(journal.bytes.data() + e.before, std::size_t {e.count} * kSumBytes);
    // The fresh read is held against the checksum kept in memory, because a wrong old sector could
    // make foreign data pass for a torn write or the reverse. A mismatch refuses the journal
    // instead of answering false.
    if (Crc64Of(old, kSectorBytes) != sums.u64(std::size_t {index} * kSumBytes))
        RefuseJournal("the old bytes it keeps do not match their checksums");
    const std::uint8_t* want = journal.bytes.data() + (e.data + index) * kSectorBytes;
    return IsTornMix(sector, old, want, kSectorBytes);
}

}  // namespace

bool BootSectorTornByJournal(CVolumeDevice& device, const JournalMark& mark)
{
    // A journal that cannot be loaded or read proves nothing about sector 0, so a SimpleException
    // ends as false. The user's message is left to whoever loads the journal for use.
    try {
        const LoadedJournal journal = LoadJournal(device, mark);
        std::uint8_t sector[kSectorBytes];
        if (!device.ReadSectors(sector, 0, 1))
            return false;
        // Torn for certain (neither whole version), and over what was an NTFS or FAT32 boot
        // sector of this volume: a disk's partition table is never taken for one.
        std::uint8_t old[kSectorBytes];
        for (const JournalExtent& e : journal.extents) {
            // TornTarget has to come first, as it fills `old`, which the later conditions compare
            // with. The two comparisons then rule out a sector that is wholly the old or wholly
            // the new one.
            if (e.target == 0 && !(e.flags & kExtentClear) && TornTarget(device, journal, e, 0, sector, old) &&
                std::memcmp(sector, old, kSectorBytes) != 0 &&
                std::memcmp(sector, journal.bytes.data() + e.data * kSectorBytes, kSectorBytes) != 0 &&
                MarkFitsVolume(std::span<const std::uint8_t, kSectorBytes>(old, kSectorBytes), mark.volumeSectors))
                return true;
        }
    } catch (const SimpleException&) {
    }
    return false;
}

JournalTargets ExamineTargets(CVolumeDevice& device, const LoadedJournal& journal)
{
    // Two flags are enough for the four answers: whether any sector holds bytes of the journal,
    // and whether any holds something foreign. Sectors that hold their old content set neither.
    bool anyNew = false, anyOther = false;
    std::vector<std::uint8_t> got(std::size_t {kPieceSectors} * kSectorBytes);
    for (const JournalExtent& e : journal.extents) {
        if (e.flags & kExtentClear)
            continue;
        for (std::uint32_t done = 0; done < e.count;) {
            const std::uint32_t n = std::min(kPieceSectors, e.count - done);
            // A sector that cannot be read could be any of the kinds, so the examination ends with
            // an exception and gives no answer.
            if (!device.ReadSectors(got.data(), e.target + done, n))
                ThrowReadFailure(device, e.target + done, " Nothing was written.");
            for (std::uint32_t i = 0; i < n; ++i) {
                // A sector the commit leaves as it was (free FAT entries over zeros) says
                // nothing: only one that holds what it held, or only what the journal brings.
                const std::uint8_t* sector = got.data() + std::size_t {i} * kSectorBytes;
                const std::uint8_t* want = journal.bytes.data() + (e.data + done + i) * kSectorBytes;
                ByteView sums(journal.bytes.data() + e.before, std::size_t {e.count} * kSumBytes);
                // The old content is tested first, so a sector whose old and new bytes are equal
                // counts as old. The checksum's index counts from the start of the write, not of
                // the piece, hence `done + i`.
                if (Crc64Of(sector, kSectorBytes) == sums.u64(std::size_t {done + i} * kSumBytes))
                    continue;
                if (std::memcmp(sector, want, kSectorBytes) == 0) {
                    anyNew = true;
                } else if (std::uint8_t old[kSectorBytes]; TornTarget(device, journal, e, done + i, sector, old)) {
                    LogWarning("sector %llu holds a torn write of the commit: part old, part the journal's",
                               static_cast<unsigned long long>(e.target + done + i));
                    // A torn sector counts as new because some of the commit's bytes did reach the
                    // medium. Counting it as old could make a half-written volume look untouched
                    // and let its record be dropped.
                    anyNew = true;
                } else {
                    // Only the first foreign sector is logged, but the search goes on: a later
                    // sector with the journal's bytes turns Overwritten into Changed.
                    if (!anyOther)
                        LogError("sector %llu, which the journal writes, holds neither what it held nor what the "
                                 "journal brings", static_cast<unsigned long long>(e.target + done + i));
                    anyOther = true;
                }
            }
            done += n;
        }
    }
    if (anyOther)
        return anyNew ? JournalTargets::Changed : JournalTargets::Overwritten;
    return anyNew ? JournalTargets::Begun : JournalTargets::Untouched;
}

JournalStanding StandingOf(CVolumeDevice& device, const LoadedJournal& journal)
{
    // The verdict takes two steps: first the sectors the commit writes, then the sectors it leaves
    // alone but whose content the volume's state rests on. Applies needs both to hold.
    const JournalTargets targets = ExamineTargets(device, journal);
    // Nothing of the commit is there: the volume is the NTFS volume as it was used since, if
    // it still opens as one (the conversion after the drop reads all of it again).
    const auto stale = [&] {
        // Opening the volume as NTFS is put off into this lambda, so it happens only when the
        // answer hangs on it.
        if (!CNTFSVolume(&device).IsRecognised())
            return false;
        LogInfo("nothing of the commit was written and the volume opens as NTFS: the journal is out of date");
        return true;
    };
    if (targets == JournalTargets::Changed || targets == JournalTargets::Overwritten) {
        LogError("a sector the journal writes holds neither what it held nor what the journal brings: the volume was "
                 "used after the cut");
        // Changed can never be stale, even if the volume opens as NTFS: parts of the commit are on
        // it, and dropping the record would leave them there for good.
        return targets == JournalTargets::Overwritten && stale() ? JournalStanding::Stale : JournalStanding::Used;
    }
    // The sectors the journal writes are passed along with the state because they were judged
    // above and may rightly have changed once applying began. The clear is included, since its
    // sector now holds the mark.
    std::vector<StateRun> writes;
    for (const JournalExtent& e : journal.extents)
        writes.push_back({e.target, e.count});
    const std::optional<StatePiece> piece = FirstChangedPiece(device, journal.state, MergeRuns(std::move(writes)));
    if (!piece)
        return JournalStanding::Applies;
    LogError("sectors %llu to %llu changed after the journal was written: the volume was used after the cut",
             static_cast<unsigned long long>(piece->start),
             static_cast<unsigned long long>(piece->start + piece->count - 1));
    // The writes' sectors still hold what they held, but something else moved. After Untouched
    // that is plain NTFS use, if the volume opens as such; after Begun the commit is partly there,
    // so the record may be neither finished nor dropped.
    return targets == JournalTargets::Untouched && stale() ? JournalStanding::Stale : JournalStanding::Used;
}

void CheckJournalStillApplies(CVolumeDevice& device, const LoadedJournal& journal)
{
    // ThrowFailure does not return, so the stale case cannot run on into the next one.
    switch (StandingOf(device, journal)) {
    case JournalStanding::Applies:
        return;
    case JournalStanding::Stale:
        ThrowFailure(kStaleRecordText);
    case JournalStanding::Used:
        break;
    }
    ThrowFailure(kVolumeUsedText);
}

std::vector<std::uint8_t> StaleMarkOriginal(const LoadedJournal& journal)
{
    // The last write is the clear, as LoadJournal has checked, and its data is what the sector
    // held before the mark.
    const JournalExtent& clear = journal.extents.back();
    std::vector<std::uint8_t> original(kSectorBytes, 0);
    const std::span<const std::uint8_t, kSectorBytes> bytes(journal.bytes.data() + clear.data * kSectorBytes,
                                                            kSectorBytes);
    // Putting back bytes that start like a mark would leave the volume looking as if a conversion
    // still waited on it.
    if (!StartsWithMark(bytes, kMarkMagic))
        std::copy(bytes.begin(), bytes.end(), original.begin());
    return original;
}

void DropStaleJournalMark(CVolumeDevice& device, const std::vector<std::uint8_t>& original)
{
    std::vector<std::uint8_t> back(kSectorBytes);
    // The size is tested first because the write takes a full sector from the buffer. The
    // read-back follows the flush, so that it compares what the device holds and not what is still
    // on its way. The first step that fails ends the chain.
    if (original.size() != kSectorBytes || !device.WriteSectors(original.data(), kJournalMarkSector, 1) ||
        !device.Flush() || !device.ReadBackSectors(back.data(), kJournalMarkSector, 1) || back != original) {
        LogError("the stale journal's mark could not be dropped: %s", device.LastErrorText().c_str());
        ThrowFailure("Dropping the out-of-date record of the interrupted conversion failed: " + device.LastErrorText() +
                     ".\nNothing else was written: the volume is the NTFS volume it was; the device may be failing.");
    }
    LogInfo("the stale journal's mark is dropped: sector %llu holds what it held before that conversion",
            static_cast<unsigned long long>(kJournalMarkSector));
}

void ThrowClearFailure(const CVolumeDevice& device)
{
    // A CommitFailure and not a plain failure, because by now the commit itself has been written
    // and only the mark is in doubt.
    LogError("the journal's mark could not be cleared: %s", device.LastErrorText().c_str());
    throw CommitFailure("Clearing the mark of the record of the conversion's last step failed: " +
                        device.LastErrorText() +
                        ".\nThe FAT32 volume is complete. If converting it again says that an interrupted conversion "
                        "is waiting to be finished, let it finish.");
}

bool ClearJournalMark(CVolumeDevice& device, const LoadedJournal& journal)
{
    // To be called once VerifyJournalApplied has passed: when the sector is overwritten, no later
    // run can find the journal any more. The flag is tested again so that an ordinary write is
    // never taken for the clear.
    const JournalExtent& clear = journal.extents.back();
    return (clear.flags & kExtentClear) &&
           device.WriteSectors(journal.bytes.data() + clear.data * kSectorBytes, clear.target, clear.count) &&
           device.Flush();
}

void ApplyJournal(CVolumeDevice& device, const LoadedJournal& journal, const std::function<void()>& beforeClear)
{
    // The writes go out in the order of the table, which is the commit's own order. A cut at any
    // point leaves the mark in place, and the next run starts again from the first write.
    for (const JournalExtent& e : journal.extents) {
        if (e.flags & kExtentClear)
            break;  // the caller's, after `beforeClear`
        // Long writes go out in pieces. Were kPieceSectors 256, a write of 600 sectors would go as
        // 256, 256 and 88.
        for (std::uint32_t done = 0; done < e.count;) {
            const std::uint32_t n = std::min(kPieceSectors, e.count - done);
            if (!device.WriteSectors(journal.bytes.data() + (e.data + done) * kSectorBytes, e.target + done, n))
                ThrowWriteFailure(device, "the last step of the conversion", e.target + done);
            done += n;
        }
        // The flush comes after the last piece of the write, so the next write starts only when
        // this one has been handed to the medium.
        if ((e.flags & kExtentFlushAfter) && !device.Flush())
            ThrowFlushFailure(device);
    }
    // An empty std::function throws when called, so a caller with nothing to do here may pass an
    // empty one.
    if (beforeClear)
        beforeClear();
}

void VerifyJournalApplied(CVolumeDevice& device, const LoadedJournal& journal)
{
    std::vector<std::uint8_t> got(std::size_t {kPieceSectors} * kSectorBytes);
    for (const JournalExtent& e : journal.extents) {
        if (e.flags & kExtentClear)
            break;  // the mark stands until this read-back has passed
        for (std::uint32_t done = 0; done < e.count;) {
            const std::uint32_t n = std::min(kPieceSectors, e.count - done);
            const std::uint8_t* want = journal.bytes.data() + (e.data + done) * kSectorBytes;
            // This reads past the cache, as a cached copy would match even if the medium had never
            // taken the write.
            const bool read = device.ReadBackSectors(got.data(), e.target + done, n);
            if (!read || std::memcmp(got.data(), want, std::size_t {n} * kSectorBytes) != 0) {
                std::uint64_t sector = e.target + done;
                // The piece as a whole differed, so a differing sector must turn up before its end
                // and the loop needs no bound. With a target of 100 and 64 sectors done, it starts
                // at 164; if the third sector of the piece differs, it stops at 166. After a
                // failed read it does not run, and the piece's first sector is named.
                while (read && std::memcmp(got.data() + (sector - e.target - done) * kSectorBytes,
                                           want + (sector - e.target - done) * kSectorBytes, kSectorBytes) == 0)
                    ++sector;
                char what[160];
                if (read)
                    std::snprintf(what, sizeof what, "sector %llu differs", static_cast<unsigned long long>(sector));
                else
                    std::snprintf(what, sizeof what, "sector %llu cannot be read: %s",
                                  static_cast<unsigned long long>(sector), device.LastErrorText().c_str());
                ThrowReadBackMismatch(what);
            }
            done += n;
        }
    }
}
