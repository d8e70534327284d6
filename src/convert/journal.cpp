/*
 * Makes the last step of a conversion repeatable by storing its writes in free clusters before
 * they are carried out. WriteCommitJournal collects the writes in order, adds a CRC-64 of what
 * each target sector holds now, lays everything over free runs, reads it back, and only then
 * writes a mark at a fixed sector that points to it. A later run goes from ReadJournalMark to
 * LoadJournal, which checks every field before use, then to ExamineTargets to learn whether the
 * writes had started, and to ApplyJournal and VerifyJournalApplied. The mark is the only way to
 * the journal, so it is written last and cleared last.
 */
#include "convert/journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "convert/commit.h"
#include "convert/crc64.h"
#include "convert/ntfs_bitmap.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "log/log.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// ---- The mark (sector 15) ----
constexpr char kMarkMagic[8] = {'Q', 'V', 'X', 'J', 'M', 'A', 'R', 'K'};
constexpr std::size_t kMarkVersion = 8;        // u32
constexpr std::size_t kMarkVolume = 16;        // u64: sectors of the volume
constexpr std::size_t kMarkFirst = 24;         // u64: the journal's header
constexpr std::size_t kMarkSectors = 32;       // u64: the journal's length
constexpr std::size_t kMarkJournalSum = 40;    // u64: CRC-64 of the journal
// The sum covers the bytes before it, version included, so it has to be computed after all the
// other fields are in place.
constexpr std::size_t kMarkSum = 48;           // u64: CRC-64 of bytes 0..47
// Shared by the mark and the journal's header. A mark with any other version is reported as torn,
// and a header with any other version is refused.
constexpr std::uint32_t kVersion = 1;

// ---- The journal: a header sector, the run list, the table of writes, then their bytes ----
constexpr char kHeaderMagic[8] = {'Q', 'V', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kHeaderVersion = 8;      // u32
constexpr std::size_t kHeaderRuns = 12;        // u32: runs in the run list
constexpr std::size_t kHeaderExtents = 16;     // u32: writes in the table
constexpr std::size_t kHeaderTable = 20;       // u32: sectors of the table
constexpr std::size_t kHeaderVolume = 24;      // u64: sectors of the volume
constexpr std::size_t kHeaderTotal = 32;       // u64: sectors of the journal
constexpr std::size_t kRunBytes = 16;          // u64 start, u64 count
// The two offsets have different units: data counts sectors from the journal's start, before
// counts bytes from it. The latter leads to count checksums of kSumBytes each, one for each target
// sector.
constexpr std::size_t kExtentBytes = 32;       // u64 target, u32 count, u32 flags, u64 data, u64 before
constexpr std::size_t kSumBytes = 8;           // a sector's CRC-64
constexpr std::uint64_t kRunListSectors = kJournalMaxRuns * kRunBytes / kSectorBytes;
// The mark gives only the first sector of the journal, so the run list must be readable before any
// run is known. That is why the header and the list have to lie together in one run.
constexpr std::uint64_t kHeadSectors = 1 + kRunListSectors;  // in the first run, always
// Beyond any FAT32 (256 MiB of FAT) with its directories: a mark asking for more is damaged.
constexpr std::uint64_t kMaxJournalSectors = std::uint64_t {1} << 21;
// The most sectors moved by one device call, and the size of the buffers here. ForEachPiece also
// ends a piece where a run ends, so a piece is contiguous on the volume.
constexpr std::uint32_t kPieceSectors = 2048;

// Run entries must fill whole sectors, otherwise the division in kRunListSectors would drop the
// tail of the list.
static_assert(kRunListSectors * kSectorBytes == kJournalMaxRuns * kRunBytes);
static_assert(kMarkSum + 8 <= kSectorBytes);

constexpr const char* kDamagedText =
    "This volume carries an interrupted conversion to FAT32, but the record of its last step is damaged (%s), so "
    "it was not used and nothing was written. If the volume still opens as NTFS, its files are all there; "
    "otherwise do not write to it: a data recovery tool may still find the files.";
constexpr const char* kOtherVolumeText =
    "This volume carries the record of an interrupted conversion to FAT32 that was made for a volume of another "
    "size, so it cannot be finished here; nothing was written.";

// Ends every failed check in LoadJournal by throwing, so the code after a call may rely on the
// check having passed. The reason goes both to the log and into the message, where snprintf would
// cut an overlong one.
[[noreturn]] void Refuse(const char* why)
{
    LogError("the journal of an interrupted conversion cannot be used: %s", why);
    char text[512];
    std::snprintf(text, sizeof text, kDamagedText, why);
    throw SimpleException(text, 1);
}

// Rounds up to whole sectors. With 512-byte sectors, 16 writes take 512 bytes and one sector,
// while 17 take 544 bytes and two.
std::uint64_t ExtentTableSectors(std::uint64_t extents)
{
    return (extents * kExtentBytes + kSectorBytes - 1) / kSectorBytes;
}

// The ranges are half-open, so neighbours do not overlap: 10+5 and 15+5 give 15 < 15, which is
// false. The sums can wrap on unchecked values, so callers must first confine both ranges to the
// volume.
bool Overlaps(std::uint64_t a, std::uint64_t aCount, std::uint64_t b, std::uint64_t bCount)
{
    return a < b + bCount && b < a + aCount;
}

// Bytes a journal sector range draws from: the directory clusters, the FAT, the small records.
struct Source {
    std::uint64_t sectors = 0;
    // Must fill count whole sectors of `out` from sector `first` of this source. It is called for
    // arbitrary slices, since pieces follow the journal's runs and not the sources' borders.
    std::function<void(std::uint64_t first, std::uint32_t count, std::uint8_t* out)> fill;
};

// The journal being written: its head (header, run list, table) in memory, its data drawn from
// the sources as each piece is written.
class JournalImage {
public:
    // Returns the source's place counted from the start of the data area, not of the journal. The
    // head's size depends on the number of writes and is not known yet, so BuildHead adds it
    // later.
    std::uint64_t AddSource(Source source)
    {
        const std::uint64_t at = dataSectors;
        dataSectors += source.sectors;
        starts.push_back(at);
        sources.push_back(std::move(source));
        return at;
    }
    // The order of calls is the order in which ApplyJournal writes. Several writes may name the
    // same data, as the two FAT copies do. The place of the old checksums is set later, directly
    // in `extents`.
    void AddExtent(std::uint64_t target, std::uint32_t count, std::uint64_t data, std::uint32_t flags = 0)
    {
        extents.push_back({target, count, flags, data});
    }
    // Grows with the number of writes, so it is final only after the last AddExtent. Fill relies
    // on the same value that BuildHead used, so no write may be added between the two.
    std::uint64_t MetaSectors() const { return kHeadSectors + ExtentTableSectors(extents.size()); }
    std::uint64_t TotalSectors() const { return MetaSectors() + dataSectors; }

    // Lays the head out once the runs are chosen: extents' data move behind it.
    void BuildHead(const std::vector<JournalRun>& runs, std::uint64_t volumeSectors)
    {
        // Unused run entries and the rest of the table's last sector stay zero, which keeps every
        // byte under the checksum defined.
        head.assign(MetaSectors() * kSectorBytes, 0);
        ByteWriter w(head.data(), head.size());
        w.bytesAt(0, kHeaderMagic, sizeof kHeaderMagic);
        w.u32(kHeaderVersion, kVersion);
        w.u32(kHeaderRuns, static_cast<std::uint32_t>(runs.size()));
        w.u32(kHeaderExtents, static_cast<std::uint32_t>(extents.size()));
        w.u32(kHeaderTable, static_cast<std::uint32_t>(ExtentTableSectors(extents.size())));
        w.u64(kHeaderVolume, volumeSectors);
        w.u64(kHeaderTotal, TotalSectors());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            w.u64(kSectorBytes + i * kRunBytes, runs[i].start);
            w.u64(kSectorBytes + i * kRunBytes + 8, runs[i].count);
        }
        const std::size_t table = kHeadSectors * kSectorBytes;
        for (std::size_t i = 0; i < extents.size(); ++i) {
            const std::size_t at = table + i * kExtentBytes;
            w.u64(at, extents[i].target);
            w.u32(at + 8, extents[i].count);
            w.u32(at + 12, extents[i].flags);
            // Turns a place in the data area into a place in the journal: with a head of 10
            // sectors, data at 8 is stored as 18. The extents in memory keep their old values, so
            // calling this again would not shift them twice.
            w.u64(at + 16, extents[i].data + MetaSectors());
            if (!(extents[i].flags & kExtentClear))
                w.u64(at + 24, extents[i].before + MetaSectors() * kSectorBytes);
        }
    }

    // Journal sectors [first, first + count) into `out`.
    void Fill(std::uint64_t first, std::uint32_t count, std::uint8_t* out) const
    {
        // One request may begin in the head and end in the data, so the head's sectors are used up
        // first and the rest is taken from the sources.
        const std::uint64_t meta = MetaSectors();
        while (count > 0 && first < meta) {
            std::memcpy(out, head.data() + first * kSectorBytes, kSectorBytes);
            out += kSectorBytes, ++first, --count;
        }
        while (count > 0) {
            const std::uint64_t d = first - meta;
            // Finds the last source starting at or before d. With starts 0, 8 and 16 and d = 10,
            // upper_bound gives index 2, so i is 1 and `within` is 2; at most 6 sectors come from
            // that source before the loop moves on. This needs `starts` in ascending order, which
            // AddSource ensures by storing a running total.
            std::size_t i = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), d) - starts.begin()) - 1;
            const std::uint64_t within = d - starts[i];
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, sources[i].sectors - within));
            sources[i].fill(within, n, out);
            out += std::size_t {n} * kSectorBytes, first += n, count -= n;
        }
    }

    // Open to WriteCommitJournal, which fills in `before` once the old sectors have been read.
    std::vector<JournalExtent> extents;

private:
    std::vector<Source> sources;
    std::vector<std::uint64_t> starts;
    std::uint64_t dataSectors = 0;
    std::vector<std::uint8_t> head;
};

Source BytesSource(std::vector<std::uint8_t> bytes)
{
    // Pads with zeros to a whole sector, so that every source begins on a sector border and can be
    // addressed by sector number.
    bytes.resize((bytes.size() + kSectorBytes - 1) / kSectorBytes * kSectorBytes, 0);
    // The bytes are held through a shared pointer because std::function copies its target; copies
    // of the source then share one buffer instead of duplicating it.
    auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    const std::uint64_t sectors = shared->size() / kSectorBytes;
    return {sectors, [shared](std::uint64_t first, std::uint32_t count, std::uint8_t* out) {
                std::memcpy(out, shared->data() + first * kSectorBytes, std::size_t {count} * kSectorBytes);
            }};
}

// The FAT's sectors exactly as the FAT writer lays them out: entries little-endian, the rest of
// the last sector free.
Source FatSource(std::span<const std::uint32_t> fat, std::uint32_t fatSectors)
{
    // Captures the span, not the entries: the FAT must outlive the image and stay unchanged until
    // the journal is written. Sectors are produced on demand, so no second copy of the whole FAT
    // is held in memory.
    return {fatSectors, [fat](std::uint64_t first, std::uint32_t count, std::uint8_t* out) {
                const std::size_t bytes = std::size_t {count} * kSectorBytes;
                std::memset(out, 0, bytes);
                ByteWriter w(out, bytes);
                const std::uint64_t e0 = first * kFatEntriesPerSector;
                // Stops at the end of the entries. A sector wholly past them gets end below e0, so
                // the loop does not run and the sector stays zero from the memset.
                const std::uint64_t end = std::min<std::uint64_t>(e0 + std::uint64_t {count} * kFatEntriesPerSector, fat.size());
                for (std::uint64_t e = e0; e < end; ++e)
                    w.u32(static_cast<std::size_t>((e - e0) * 4), fat[e]);
            }};
}

// Runs of sectors in clusters free in the FAT about to be written and in NTFS, largest first,
// enough for `needed` sectors, the first holding the journal's head; empty when there is no room.
std::vector<JournalRun> ChooseRuns(const BootGeometry& g, std::span<const std::uint32_t> fat,
                                   const NtfsClusterMap& ntfsUse, const StagedFat& directories, std::uint64_t needed)
{
    const std::uint32_t spc = g.sectorsPerCluster;
    std::vector<JournalRun> free;
    // Cluster numbers begin at kFirstDataCluster, which is 2 in FAT32, so the highest is the
    // cluster count plus one. An empty FAT gives 0 here and the loop is skipped.
    const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t {g.ClusterCount()} + 1, fat.size() ? fat.size() - 1 : 0);
    for (std::uint64_t c = kFirstDataCluster; c <= last; ++c) {
        const std::uint64_t sector = g.FirstDataSector() + (c - kFirstDataCluster) * spc;
        // The journal has to survive the very writes it describes, so it avoids clusters the new
        // FAT uses or the staged directories occupy. It also avoids clusters in use by NTFS,
        // because until the commit those still belong to the files of the existing volume.
        if (fat[c] != kFatFree || directories.written.count(static_cast<std::uint32_t>(c)) ||
            !ntfsUse.SectorsFree(sector, spc) || sector + spc > g.totalSectors)
            continue;
        // Joins neighbours: with 8 sectors per cluster, free clusters at 1000 and 1008 become one
        // run of 16 sectors from 1000.
        if (!free.empty() && free.back().start + free.back().count == sector)
            free.back().count += spc;
        else
            free.push_back({sector, spc});
    }
    // Taking the largest first keeps the number of runs within kJournalMaxRuns where possible and
    // puts the best candidate for the head in front.
    std::stable_sort(free.begin(), free.end(), [](const JournalRun& a, const JournalRun& b) { return a.count > b.count; });
    std::vector<JournalRun> runs;
    std::uint64_t have = 0;
    for (const JournalRun& run : free) {
        if (have >= needed || runs.size() == kJournalMaxRuns)
            break;
        runs.push_back(run);
        // The last run is cut to what is still missing, so the counts add up to exactly `needed`,
        // which LoadJournal demands. For 100 sectors, free runs of 64 and 40 give 64 and 36.
        runs.back().count = std::min(run.count, needed - have);
        have += runs.back().count;
    }
    // If the largest run cannot hold the head, no other can. Run 0 keeps its place in the sort
    // that follows, since the mark points to it.
    if (have < needed || runs.empty() || runs[0].count < kHeadSectors)
        return {};
    // The rest in the volume's order: fewer seeks.
    std::sort(runs.begin() + 1, runs.end(), [](const JournalRun& a, const JournalRun& b) { return a.start < b.start; });
    return runs;
}

// Calls `piece(journalSector, deviceSector, count)` over the journal laid on `runs`.
template <class Piece>
void ForEachPiece(const std::vector<JournalRun>& runs, Piece piece)
{
    // The logical position follows the order of the list, not the order on the volume, and
    // continues from one run into the next. Writing, reading back and loading all go through here,
    // so they agree on which device sector holds which journal sector.
    std::uint64_t logical = 0;
    for (const JournalRun& run : runs) {
        for (std::uint64_t done = 0; done < run.count;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceSectors, run.count - done));
            piece(logical + done, run.start + done, n);
            done += n;
        }
        logical += run.count;
    }
}

}  // namespace

void BuildJournalMark(const JournalMark& mark, std::span<std::uint8_t, kSectorBytes> sector)
{
    std::fill(sector.begin(), sector.end(), std::uint8_t {0});
    ByteWriter w(sector.data(), sector.size());
    w.bytesAt(0, kMarkMagic, sizeof kMarkMagic);
    w.u32(kMarkVersion, kVersion);
    w.u64(kMarkVolume, mark.volumeSectors);
    w.u64(kMarkFirst, mark.firstSector);
    w.u64(kMarkSectors, mark.sectors);
    w.u64(kMarkJournalSum, mark.checksum);
    w.u64(kMarkSum, Crc64Of(sector.data(), kMarkSum));
}

// Without the magic there is no mark and `torn` stays false; with the magic but a wrong sum or
// version, `torn` becomes true. Both return nullopt, so a caller that cares must pass the pointer,
// which may be null.
std::optional<JournalMark> ParseJournalMark(std::span<const std::uint8_t, kSectorBytes> sector, bool* torn)
{
    if (torn)
        *torn = false;
    if (std::memcmp(sector.data(), kMarkMagic, sizeof kMarkMagic) != 0)
        return std::nullopt;
    ByteView v(sector.data(), sector.size());
    if (v.u64(kMarkSum) != Crc64Of(sector.data(), kMarkSum) || v.u32(kMarkVersion) != kVersion) {
        if (torn)
            *torn = true;
        return std::nullopt;
    }
    JournalMark mark;
    mark.volumeSectors = v.u64(kMarkVolume);
    mark.firstSector = v.u64(kMarkFirst);
    mark.sectors = v.u64(kMarkSectors);
    mark.checksum = v.u64(kMarkJournalSum);
    return mark;
}

// An unreadable sector, a sector without a mark and a torn mark all give nullopt; only the torn
// one is logged here.
std::optional<JournalMark> ReadJournalMark(CVolumeDevice& device)
{
    BootRecord sector {};
    if (!device.ReadSectors(sector.data(), kJournalMarkSector, 1))
        return std::nullopt;
    bool torn = false;
    std::optional<JournalMark> mark = ParseJournalMark(sector, &torn);
    if (torn)
        LogWarning("sector %llu holds a torn journal mark: no commit had begun, it is ignored",
                   static_cast<unsigned long long>(kJournalMarkSector));
    return mark;
}

std::uint64_t JournalSectorsNeeded(const BootGeometry& g, std::uint64_t dirClusters)
{
    // Directory clusters, one FAT (both copies share its bytes), the boot record, FSInfo and
    // the mark's old bytes; the head; the table with one write per cluster and seven more.
    const std::uint64_t data = dirClusters * g.sectorsPerCluster + g.fatSize + 3;
    return kHeadSectors + ExtentTableSectors(dirClusters + 7) + data;
}

std::optional<WrittenJournal> WriteCommitJournal(CVolumeDevice& device, std::span<const std::uint8_t, kSectorBytes> record,
                                                 std::span<const std::uint32_t> fat, StagedFat& directories,
                                                 const NtfsClusterMap& ntfsUse)
{
    // The geometry comes from the new boot record passed in, not from the volume, which has not
    // received it yet. Each return of nullopt from here on comes before the first write; once
    // writing has started, failures throw.
    const BootGeometry g = ReadBootGeometry(record);
    const std::uint64_t volumeSectors = device.GetSectorCount();
    WrittenJournal written;
    written.markOriginal.assign(kSectorBytes, 0);
    if (!device.ReadSectors(written.markOriginal.data(), kJournalMarkSector, 1)) {
        LogWarning("sector %llu cannot be read: no journal for the commit", static_cast<unsigned long long>(kJournalMarkSector));
        return std::nullopt;
    }
    // A mark left by an earlier journal that went out of date is not what the sector held
    // before any conversion: the clear writes zeros, as mkntfs leaves the sector.
    if (std::memcmp(written.markOriginal.data(), kMarkMagic, sizeof kMarkMagic) == 0)
        std::fill(written.markOriginal.begin(), written.markOriginal.end(), std::uint8_t {0});
    // Our FAT32 layouts always reserve more than 16 sectors; one that did not would put its
    // FAT where the mark goes.
    if (g.reservedSectors <= kJournalMarkSector) {
        LogWarning("the reserved area of %u sectors holds no place for the journal's mark", g.reservedSectors);
        return std::nullopt;
    }

    // The commit's writes in the commit's order (see CommitFat32 and FlushBootRecord).
    JournalImage image;
    const std::uint32_t spc = g.sectorsPerCluster;
    // The first group of writes is the directory clusters, one write each. They need no flush of
    // their own, as the flush after the second FAT covers them too.
    for (const auto& [cluster, bytes] : directories.Held()) {
        image.AddExtent(g.FirstDataSector() + std::uint64_t {cluster - kFirstDataCluster} * spc, spc,
                        image.AddSource(BytesSource(bytes)));
    }
    const std::uint64_t fatData = image.AddSource(FatSource(fat, g.fatSize));
    image.AddExtent(g.reservedSectors, g.fatSize, fatData);
    // Directories and both FATs must be on the medium before any boot sector that refers to them.
    image.AddExtent(std::uint64_t {g.reservedSectors} + g.fatSize, g.fatSize, fatData, kExtentFlushAfter);
    const std::uint64_t bootData = image.AddSource(BytesSource({record.begin(), record.end()}));
    BootRecord fsInfo;
    BuildFsInfo(record, fat, fsInfo);
    const std::uint64_t fsInfoData = image.AddSource(BytesSource({fsInfo.begin(), fsInfo.end()}));
    image.AddExtent(g.backupSector, 1, bootData);
    image.AddExtent(std::uint64_t {g.backupSector} + g.fsInfoSector, 1, fsInfoData);
    image.AddExtent(g.fsInfoSector, 1, fsInfoData, kExtentFlushAfter);
    // The boot record at sector 0 is what makes the volume read as FAT32, so it goes after
    // everything it depends on has been flushed, and is flushed itself before the mark may be
    // cleared.
    image.AddExtent(0, 1, bootData, kExtentFlushAfter);
    // Putting back the mark's old sector is the last write. As long as it has not happened, a run
    // cut short can find the journal and repeat it from the start.
    image.AddExtent(kJournalMarkSector, 1, image.AddSource(BytesSource(written.markOriginal)),
                    kExtentClear | kExtentFlushAfter);

    // What each sector to be written holds now: a later run tells from it whether the volume
    // was written to after the journal (used as NTFS in between), which makes the journal stale.
    std::vector<std::uint8_t> sums;
    {
        std::vector<std::uint8_t> piece(std::size_t {kPieceSectors} * kSectorBytes);
        for (JournalExtent& e : image.extents) {
            if (e.flags & kExtentClear)
                continue;
            // For now an offset within `sums`: after a first write of 8 sectors, the second one's
            // checksums begin at byte 64.
            e.before = sums.size();
            for (std::uint32_t done = 0; done < e.count;) {
                const std::uint32_t n = std::min(kPieceSectors, e.count - done);
                if (!device.ReadSectors(piece.data(), e.target + done, n)) {
                    LogWarning("sector %llu cannot be read: no journal for the commit",
                               static_cast<unsigned long long>(e.target + done));
                    return std::nullopt;
                }
                for (std::uint32_t i = 0; i < n; ++i) {
                    sums.resize(sums.size() + kSumBytes);
                    ByteWriter(sums.data() + sums.size() - kSumBytes, kSumBytes)
                        .u64(0, Crc64Of(piece.data() + std::size_t {i} * kSectorBytes, kSectorBytes));
                }
                done += n;
            }
        }
        // Added after the other sources, so the places handed out earlier do not move. AddSource
        // returns sectors while `before` counts bytes, hence the multiplication; BuildHead adds
        // the size of the head.
        const std::uint64_t sumsData = image.AddSource(BytesSource(sums)) * kSectorBytes;
        for (JournalExtent& e : image.extents)
            e.before += sumsData;
    }

    // Taken only now because both the writes and the checksums of the old sectors count towards
    // it.
    const std::uint64_t total = image.TotalSectors();
    std::vector<JournalRun> runs = total <= kMaxJournalSectors ? ChooseRuns(g, fat, ntfsUse, directories, total)
                                                               : std::vector<JournalRun> {};
    if (runs.empty()) {
        LogWarning("no room for the journal of the commit (%llu sectors): the commit cannot be finished if cut short",
                   static_cast<unsigned long long>(total));
        return std::nullopt;
    }
    image.BuildHead(runs, volumeSectors);
    LogInfo("the journal of the commit: %llu sectors in %zu runs from sector %llu", static_cast<unsigned long long>(total),
            runs.size(), static_cast<unsigned long long>(runs[0].start));

    std::vector<std::uint8_t> piece(std::size_t {kPieceSectors} * kSectorBytes);
    // Runs over the journal in logical order, head included. LoadJournal computes the same sum
    // over the reassembled bytes, so the size of the pieces does not matter.
    Crc64 crc;
    ForEachPiece(runs, [&](std::uint64_t logical, std::uint64_t sector, std::uint32_t n) {
        image.Fill(logical, n, piece.data());
        crc.Update(piece.data(), std::size_t {n} * kSectorBytes);
        if (!device.WriteSectors(piece.data(), sector, n))
            ThrowWriteFailure(device, "the record of the last step", sector);
    });
    if (!device.Flush())
        ThrowFlushFailure(device);
    // What the mark will vouch for must be what the medium holds.
    Crc64 back;
    ForEachPiece(runs, [&](std::uint64_t, std::uint64_t sector, std::uint32_t n) {
        if (!device.ReadBackSectors(piece.data(), sector, n))
            ThrowWriteFailure(device, "the record of the last step (read back)", sector);
        back.Update(piece.data(), std::size_t {n} * kSectorBytes);
    });
    if (back.Value() != crc.Value()) {
        LogError("the journal of the commit does not read back as it was written");
        throw SimpleException("The record of the conversion's last step does not read back as it was written.\nThe "
                              "device may be failing; do not use it for data you cannot lose.",
                              1);
    }

    // The journal is flushed and compared by now. If the run is cut short before this sector is
    // written, no mark leads to the journal, and it has touched only clusters that were free.
    written.mark = {volumeSectors, runs[0].start, total, crc.Value()};
    BootRecord markSector;
    BuildJournalMark(written.mark, markSector);
    if (!device.WriteSectors(markSector.data(), kJournalMarkSector, 1))
        ThrowWriteFailure(device, "the mark of the last step's record", kJournalMarkSector);
    if (!device.Flush())
        ThrowFlushFailure(device);
    return written;
}

bool ClearJournalMark(CVolumeDevice& device, const std::vector<std::uint8_t>& markOriginal)
{
    // Reports failure by returning false instead of throwing. A buffer of the wrong size writes
    // nothing, and a failed write skips the flush.
    return markOriginal.size() == kSectorBytes && device.WriteSectors(markOriginal.data(), kJournalMarkSector, 1) &&
           device.Flush();
}

LoadedJournal LoadJournal(CVolumeDevice& device, const JournalMark& mark)
{
    const std::uint64_t volumeSectors = device.GetSectorCount();
    if (mark.volumeSectors != volumeSectors) {
        LogError("the journal was written for %llu sectors, the volume has %llu",
                 static_cast<unsigned long long>(mark.volumeSectors), static_cast<unsigned long long>(volumeSectors));
        throw SimpleException(kOtherVolumeText, 1);
    }
    // The length is bounded before it decides the size of an allocation. Comparing against
    // volumeSectors - firstSector, after checking that firstSector is not larger, avoids a sum
    // that could wrap.
    if (mark.sectors < kHeadSectors + 1 || mark.sectors > kMaxJournalSectors || mark.firstSector <= kJournalMarkSector ||
        mark.firstSector > volumeSectors || volumeSectors - mark.firstSector < kHeadSectors)
        Refuse("its mark names a place outside the volume");

    // The head: header and run list, always in the first run.
    std::vector<std::uint8_t> head(kHeadSectors * kSectorBytes);
    // The head is read alone first, because the places of the other runs are known only from it.
    // It is read again below as part of the whole, so the checksum covers it too.
    if (!device.ReadSectors(head.data(), mark.firstSector, kHeadSectors))
        Refuse("it cannot be read");
    ByteView h(head.data(), head.size());
    const std::uint32_t runCount = h.u32(kHeaderRuns);
    if (std::memcmp(head.data(), kHeaderMagic, sizeof kHeaderMagic) != 0 || h.u32(kHeaderVersion) != kVersion ||
        h.u64(kHeaderTotal) != mark.sectors || h.u64(kHeaderVolume) != volumeSectors || runCount == 0 ||
        runCount > kJournalMaxRuns)
        Refuse("its header does not match its mark");
    std::vector<JournalRun> runs;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < runCount; ++i) {
        JournalRun run {h.u64(kSectorBytes + std::size_t {i} * kRunBytes), h.u64(kSectorBytes + std::size_t {i} * kRunBytes + 8)};
        // Each run may take at most what is left of the journal, so mark.sectors - sum cannot go
        // below zero and `sum` cannot overflow, whatever the list holds.
        if (run.count == 0 || run.start <= kJournalMarkSector || run.start > volumeSectors ||
            run.count > volumeSectors - run.start || run.count > mark.sectors - sum)
            Refuse("its list of places leaves the volume");
        sum += run.count;
        runs.push_back(run);
    }
    if (sum != mark.sectors || runs[0].start != mark.firstSector || runs[0].count < kHeadSectors)
        Refuse("its list of places does not add up");

    LoadedJournal journal;
    journal.volumeSectors = volumeSectors;
    // The whole journal is kept in memory, at most kMaxJournalSectors sectors. ApplyJournal can
    // then write without having to read the journal's clusters again.
    journal.bytes.resize(static_cast<std::size_t>(mark.sectors) * kSectorBytes);
    ForEachPiece(runs, [&](std::uint64_t logical, std::uint64_t sector, std::uint32_t n) {
        if (!device.ReadSectors(journal.bytes.data() + logical * kSectorBytes, sector, n))
            Refuse("it cannot be read");
    });
    if (Crc64Of(journal.bytes.data(), journal.bytes.size()) != mark.checksum)
        Refuse("its checksum does not match");

    // Only now is the table trusted enough to read, and still every write is checked.
    ByteView all(journal.bytes.data(), journal.bytes.size());
    const std::uint32_t extentCount = all.u32(kHeaderExtents);
    const std::uint64_t tableSectors = all.u32(kHeaderTable);
    if (extentCount == 0 || tableSectors != ExtentTableSectors(extentCount) || kHeadSectors + tableSectors > mark.sectors)
        Refuse("its table of writes does not fit");
    const std::uint64_t meta = kHeadSectors + tableSectors;
    // A sorted copy, since the order of `runs` itself is the logical order of the journal. In
    // volume order, comparing neighbours is enough to find any overlap.
    std::vector<JournalRun> sorted = runs;
    std::sort(sorted.begin(), sorted.end(), [](const JournalRun& a, const JournalRun& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i - 1].start + sorted[i - 1].count > sorted[i].start)
            Refuse("its places overlap");
    }
    for (std::uint32_t i = 0; i < extentCount; ++i) {
        const std::size_t at = kHeadSectors * kSectorBytes + std::size_t {i} * kExtentBytes;
        JournalExtent e {all.u64(at), all.u32(at + 8), all.u32(at + 12), all.u64(at + 16), all.u64(at + 24)};
        const bool clear = (e.flags & kExtentClear) != 0;
        // Dividing the room left by kSumBytes checks that all the checksums fit without
        // multiplying a count read from the volume. The clearing write is exempt, as it is stored
        // without any.
        if (!clear && (e.before < meta * kSectorBytes || e.before > journal.bytes.size() ||
                       std::uint64_t {e.count} > (journal.bytes.size() - e.before) / kSumBytes))
            Refuse("a write in it has no record of what it overwrites");
        // Also guards the arithmetic below: with count at least 1 and the range inside the volume,
        // target + count - 1 is its true last sector.
        if (e.count == 0 || e.target > volumeSectors || e.count > volumeSectors - e.target || e.data < meta ||
            e.data > mark.sectors || e.count > mark.sectors - e.data || (e.flags & ~(kExtentFlushAfter | kExtentClear)))
            Refuse("a write in it leaves the volume");
        // Exactly the last write must be the clearing one, one sector long and at the mark's
        // place, and no other may touch that sector. Otherwise a replay could lose the mark while
        // writes were still outstanding.
        if (clear != (i + 1 == extentCount) || (clear && (e.target != kJournalMarkSector || e.count != 1)) ||
            (!clear && Overlaps(e.target, e.count, kJournalMarkSector, 1)))
            Refuse("its last write is not the mark's");
        // The run starting last at or before the write's end is the only one it can meet
        // first; the runs do not overlap one another (checked below).
        auto after = std::upper_bound(sorted.begin(), sorted.end(), e.target + e.count - 1,
                                      [](std::uint64_t s, const JournalRun& r) { return s < r.start; });
        if (after != sorted.begin() && Overlaps(e.target, e.count, std::prev(after)->start, std::prev(after)->count))
            Refuse("a write in it would overwrite the record itself");
        journal.extents.push_back(e);
    }
    return journal;
}

// Tells how far the volume is from the state the journal recorded. One sector that holds new bytes
// is enough for Begun, even if others match neither state; Changed means that some differ from the
// old state and none holds the new one.
JournalTargets ExamineTargets(CVolumeDevice& device, const LoadedJournal& journal)
{
    bool anyNew = false, anyOther = false;
    std::vector<std::uint8_t> got(std::size_t {kPieceSectors} * kSectorBytes);
    for (const JournalExtent& e : journal.extents) {
        if (e.flags & kExtentClear)
            continue;
        for (std::uint32_t done = 0; done < e.count;) {
            const std::uint32_t n = std::min(kPieceSectors, e.count - done);
            if (!device.ReadSectors(got.data(), e.target + done, n)) {
                // The whole piece counts as different, as a failed read does not tell which of its
                // sectors is at fault.
                anyOther = true;  // unreadable: not what the journal would have written
                done += n;
                continue;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                // A sector the commit leaves as it was (free FAT entries over zeros) says
                // nothing: only one that holds what it held, or only what the journal brings.
                const std::uint8_t* sector = got.data() + std::size_t {i} * kSectorBytes;
                const std::uint8_t* want = journal.bytes.data() + (e.data + done + i) * kSectorBytes;
                ByteView sums(journal.bytes.data() + e.before, std::size_t {e.count} * kSumBytes);
                // The old state is tested first, so a sector whose old and new bytes are equal is
                // not taken as proof that the commit had begun.
                if (Crc64Of(sector, kSectorBytes) == sums.u64(std::size_t {done + i} * kSumBytes))
                    continue;
                if (std::memcmp(sector, want, kSectorBytes) == 0)
                    anyNew = true;
                else
                    anyOther = true;
            }
            done += n;
        }
    }
    if (anyNew)
        return JournalTargets::Begun;
    return anyOther ? JournalTargets::Changed : JournalTargets::Untouched;
}

// Writes fixed bytes to fixed places, so running it again after an interruption gives the same
// result, including over sectors already written. A failed write or flush throws before the mark
// is reached, which leaves the journal available for another attempt.
void ApplyJournal(CVolumeDevice& device, const LoadedJournal& journal, const std::function<void()>& beforeClear)
{
    for (const JournalExtent& e : journal.extents) {
        if (e.flags & kExtentClear) {
            // Runs while the mark is still in place: if the callback throws, the mark is not
            // cleared and the journal can be applied again. An empty function is skipped.
            if (beforeClear)
                beforeClear();
        }
        for (std::uint32_t done = 0; done < e.count;) {
            const std::uint32_t n = std::min(kPieceSectors, e.count - done);
            if (!device.WriteSectors(journal.bytes.data() + (e.data + done) * kSectorBytes, e.target + done, n))
                ThrowWriteFailure(device, "the last step of the conversion", e.target + done);
            done += n;
        }
        if ((e.flags & kExtentFlushAfter) && !device.Flush())
            ThrowFlushFailure(device);
    }
}

// Compares every write, the cleared mark included, so it belongs after ApplyJournal has returned;
// called from beforeClear it would find the mark still there and fail.
void VerifyJournalApplied(CVolumeDevice& device, const LoadedJournal& journal)
{
    std::vector<std::uint8_t> got(std::size_t {kPieceSectors} * kSectorBytes);
    for (const JournalExtent& e : journal.extents) {
        for (std::uint32_t done = 0; done < e.count;) {
            const std::uint32_t n = std::min(kPieceSectors, e.count - done);
            const std::uint8_t* want = journal.bytes.data() + (e.data + done) * kSectorBytes;
            const bool read = device.ReadBackSectors(got.data(), e.target + done, n);
            if (!read || std::memcmp(got.data(), want, std::size_t {n} * kSectorBytes) != 0) {
                std::uint64_t sector = e.target + done;
                // Steps to the first differing sector for the message; the comparison above
                // guarantees that there is one. For target 1000, done 2048 and a difference in the
                // third sector, it goes from 3048 to 3050. After a failed read, the first sector
                // of the piece is named.
                while (read && std::memcmp(got.data() + (sector - e.target - done) * kSectorBytes,
                                           want + (sector - e.target - done) * kSectorBytes, kSectorBytes) == 0)
                    ++sector;
                char what[160];
                if (read)
                    std::snprintf(what, sizeof what, "sector %llu differs", static_cast<unsigned long long>(sector));
                else
                    std::snprintf(what, sizeof what, "sector %llu cannot be read: %s",
                                  static_cast<unsigned long long>(sector), device.LastErrorText().c_str());
                LogError("read-back after the conversion: %s", what);
                throw SimpleException(std::string("The converted volume does not read back as it was written (") + what +
                                          ").\nThe device may be failing; do not use it for data you cannot lose.",
                                      1);
            }
            done += n;
        }
    }
}
