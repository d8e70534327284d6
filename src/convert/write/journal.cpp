#include "convert/write/journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "convert/write/commit.h"
#include "convert/write/crc64.h"
#include "convert/write/journal_layout.h"
#include "convert/write/mark_volume.h"
#include "convert/model/phase_table.h"
#include "convert/model/progress.h"
#include "platform/aligned_buffer.h"
#include "platform/encoded.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/fat_table.h"
#include "fat/fs_info.h"
#include "log/log.h"
#include "log/phase_time.h"
#include "ntfs/cluster_map.h"
#include "platform/le.h"

using namespace fat32;
using namespace journal_layout;

namespace {

// Bytes a journal sector range draws from: the directory clusters, the FAT, the small records.
struct Source {
    std::uint64_t sectors = 0;
    std::function<void(std::uint64_t first, std::uint32_t count, std::uint8_t* out)> fill;
};

// The journal being written: its head (header, run list, table) in memory, its data drawn from
// the sources as each piece is written.
class JournalImage {
public:
    std::uint64_t AddSource(Source source)
    {
        const std::uint64_t at = dataSectors;
        dataSectors += source.sectors;
        starts.push_back(at);
        sources.push_back(std::move(source));
        return at;
    }
    void AddExtent(std::uint64_t target, std::uint32_t count, std::uint64_t data, std::uint32_t flags = 0)
    {
        extents.push_back({target, count, flags, data});
    }
    // The sums of the volume's state: `pieces` of them from data sector `data` on.
    void SetState(std::uint64_t data, std::uint32_t pieces)
    {
        stateData = data;
        statePieces = pieces;
    }
    // The targets' old bytes, from data sector `data` on.
    void SetOld(std::uint64_t data) { oldData = data; }
    std::uint64_t MetaSectors() const { return kHeadSectors + ExtentTableSectors(extents.size()); }
    std::uint64_t TotalSectors() const { return MetaSectors() + dataSectors; }

    // Lays the head out once the runs are chosen: extents' data move behind it.
    void BuildHead(const std::vector<JournalRun>& runs, std::uint64_t volumeSectors)
    {
        head.assign(MetaSectors() * kSectorBytes, 0);
        ByteWriter w(head.data(), head.size());
        w.bytesAt(0, kHeaderMagic, sizeof kHeaderMagic);
        w.u32(kHeaderVersion, kVersion);
        w.u32(kHeaderRuns, static_cast<std::uint32_t>(runs.size()));
        w.u32(kHeaderExtents, static_cast<std::uint32_t>(extents.size()));
        w.u32(kHeaderTable, static_cast<std::uint32_t>(ExtentTableSectors(extents.size())));
        w.u64(kHeaderVolume, volumeSectors);
        w.u64(kHeaderTotal, TotalSectors());
        w.u32(kHeaderStatePieces, statePieces);
        w.u64(kHeaderStateAt, (stateData + MetaSectors()) * kSectorBytes);
        w.u64(kHeaderOldAt, (oldData + MetaSectors()) * kSectorBytes);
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
            w.u64(at + 16, extents[i].data + MetaSectors());
            if (!(extents[i].flags & kExtentClear))
                w.u64(at + 24, extents[i].before + MetaSectors() * kSectorBytes);
            // The old bytes' place is the header's and the table's order: not in the table.
        }
        CheckEncoded(w, "the commit journal's head");
    }

    // Journal sectors [first, first + count) into `out`.
    void Fill(std::uint64_t first, std::uint32_t count, std::uint8_t* out) const
    {
        const std::uint64_t meta = MetaSectors();
        while (count > 0 && first < meta) {
            std::memcpy(out, head.data() + first * kSectorBytes, kSectorBytes);
            out += kSectorBytes, ++first, --count;
        }
        while (count > 0) {
            const std::uint64_t d = first - meta;
            std::size_t i = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), d) - starts.begin()) - 1;
            const std::uint64_t within = d - starts[i];
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, sources[i].sectors - within));
            sources[i].fill(within, n, out);
            out += std::size_t {n} * kSectorBytes, first += n, count -= n;
        }
    }

    std::vector<JournalExtent> extents;

private:
    std::vector<Source> sources;
    std::vector<std::uint64_t> starts;
    std::uint64_t dataSectors = 0;
    std::uint64_t stateData = 0;
    std::uint32_t statePieces = 0;
    std::uint64_t oldData = 0;
    std::vector<std::uint8_t> head;
};

Source BytesSource(std::vector<std::uint8_t> bytes)
{
    bytes.resize((bytes.size() + kSectorBytes - 1) / kSectorBytes * kSectorBytes, 0);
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
    return {fatSectors, [fat](std::uint64_t first, std::uint32_t count, std::uint8_t* out) {
                EncodeFatSectors(fat, first, std::span<std::uint8_t>(out, std::size_t {count} * kSectorBytes));
            }};
}

// Runs of sectors in clusters free in the FAT about to be written and in NTFS, largest first,
// enough for `needed` sectors, the first holding the journal's head; empty when there is no room.
// A sector the journal must read cannot be read: the device is failing, and the run stops
// before anything of the commit is written.
[[noreturn]] void ThrowUnreadable(const CVolumeDevice& device, std::uint64_t sector)
{
    LogError("sector %llu cannot be read for the journal of the commit: %s", static_cast<unsigned long long>(sector),
             device.LastErrorText().c_str());
    ThrowReadFailure(device, sector);
}

std::vector<JournalRun> ChooseRuns(const BootGeometry& g, std::span<const std::uint32_t> fat,
                                   const NtfsClusterMap& ntfsUse, const StagedFat& directories, std::uint64_t needed)
{
    const std::uint32_t spc = g.sectorsPerCluster;
    std::vector<JournalRun> free;
    const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t {g.ClusterCount()} + 1, fat.size() ? fat.size() - 1 : 0);
    // The directory clusters in step with the walk: a lookup per cluster costs more than a
    // second on a 2 TiB volume, where the bar would stand still.
    auto directory = directories.written.begin();
    // The next NTFS cluster in use, in sectors, found by whole words of the bitmap and looked
    // for again only once the walk has passed it: a question (and a division) per cluster
    // would cost seconds on 2 TiB.
    const std::uint64_t ntfsSpc = std::max<std::uint32_t>(ntfsUse.SectorsPerCluster(), 1);
    std::uint64_t usedStart = 0, usedEnd = 0;
    for (std::uint64_t c = kFirstDataCluster; c <= last;) {
        if (fat[c] != kFatFree) {
            ++c;
            continue;
        }
        while (directory != directories.written.end() && directory->first < c)
            ++directory;
        if (directory != directories.written.end() && directory->first == c) {
            ++c;
            continue;
        }
        const std::uint64_t sector = g.ClusterSector(static_cast<std::uint32_t>(c));
        if (sector + spc > g.totalSectors)
            break;  // and so is every cluster after it
        if (usedEnd <= sector) {
            // Past the bitmap's end every cluster counts as in use: NextInUse stops there.
            usedStart = ntfsUse.NextInUse(sector / ntfsSpc) * ntfsSpc;
            usedEnd = usedStart + ntfsSpc;
        }
        if (usedStart < sector + spc) {
            ++c;
            continue;
        }
        // Cluster c can hold the journal, and so can those after it up to the next NTFS cluster
        // in use, directory cluster, end of the volume or cluster the FAT uses: found by a scan
        // of the FAT alone.
        std::uint64_t limit = last + 1;
        limit = std::min(limit, c + 1 + (usedStart - (sector + spc)) / spc);
        limit = std::min(limit, c + 1 + (g.totalSectors - (sector + spc)) / spc);
        if (directory != directories.written.end())
            limit = std::min<std::uint64_t>(limit, directory->first);
        const auto stop = std::find_if(fat.begin() + static_cast<std::ptrdiff_t>(c), fat.begin() + static_cast<std::ptrdiff_t>(limit),
                                       [](std::uint32_t entry) { return entry != kFatFree; });
        const auto end = static_cast<std::uint64_t>(stop - fat.begin());
        const std::uint64_t sectors = (end - c) * spc;
        if (!free.empty() && free.back().start + free.back().count == sector)
            free.back().count += sectors;
        else
            free.push_back({sector, sectors});
        c = end;
    }
    std::stable_sort(free.begin(), free.end(), [](const JournalRun& a, const JournalRun& b) { return a.count > b.count; });
    std::vector<JournalRun> runs;
    std::uint64_t have = 0;
    for (const JournalRun& run : free) {
        if (have >= needed || runs.size() == kJournalMaxRuns)
            break;
        runs.push_back(run);
        runs.back().count = std::min(run.count, needed - have);
        have += runs.back().count;
    }
    if (have < needed || runs.empty() || runs[0].count < kHeadSectors)
        return {};
    // The rest in the volume's order: fewer seeks.
    std::sort(runs.begin() + 1, runs.end(), [](const JournalRun& a, const JournalRun& b) { return a.start < b.start; });
    return runs;
}

}  // namespace

void BuildJournalMark(const JournalMark& mark, std::span<std::uint8_t, kSectorBytes> sector)
{
    BuildSectorMark(kMarkMagic, {kVersion, mark.volumeSectors, {mark.firstSector, mark.sectors, mark.checksum}}, sector,
                    "the commit journal's mark");
}

JournalMark JournalMarkOf(const SectorMark& found)
{
    JournalMark mark;
    mark.volumeSectors = found.volumeSectors;
    mark.firstSector = found.fields[0];
    mark.sectors = found.fields[1];
    mark.checksum = found.fields[2];
    mark.version = found.version;
    mark.older = found.version < kStateVersion;
    return mark;
}

std::optional<JournalMark> ParseJournalMark(std::span<const std::uint8_t, kSectorBytes> sector, bool* torn)
{
    const std::optional<SectorMark> found = ParseSectorMark(sector, kMarkMagic, kFirstVersion, kVersion, torn);
    if (!found)
        return std::nullopt;
    return JournalMarkOf(*found);
}

std::optional<JournalMark> ReadJournalMark(CVolumeDevice& device)
{
    BootRecord sector {};
    // An unreadable mark could hide a commit cut short: converting on would read a volume
    // that is half FAT32 as NTFS.
    if (!device.ReadSectors(sector.data(), kJournalMarkSector, 1))
        ThrowUnreadable(device, kJournalMarkSector);
    bool torn = false;
    std::optional<JournalMark> mark = ParseJournalMark(sector, &torn);
    if (torn)
        LogWarning("sector %llu holds a torn journal mark: no commit had begun, it is ignored",
                   static_cast<unsigned long long>(kJournalMarkSector));
    // A boot record torn by the commit is the one sector 0 that is neither file system's.
    if (mark && !MarkFitsVolume(device, mark->volumeSectors) && !BootSectorTornByJournal(device, *mark) &&
        !MarkBelongsHere(device, mark->volumeSectors, "a journal"))
        return std::nullopt;
    return mark;
}

std::uint64_t JournalSectorsNeeded(const BootGeometry& g, std::uint64_t dirClusters)
{
    // Directory clusters, one FAT (both copies share its bytes), the boot record, FSInfo and
    // the mark's old bytes; then the old bytes of every sector written (the directory clusters,
    // both FATs, the four boot sectors) and their checksums; the head; the table with one write
    // per cluster and seven more.
    const std::uint64_t written = dirClusters * g.sectorsPerCluster + 2 * std::uint64_t {g.fatSize} + 4;
    const std::uint64_t data = dirClusters * g.sectorsPerCluster + g.fatSize + 3 + written +
                               (written * kSumBytes + kSectorBytes - 1) / kSectorBytes;
    return kHeadSectors + ExtentTableSectors(dirClusters + 7) + data;
}

namespace {

// One share of the journal's stretch of the bar: `done` of `all` fills [from, from + width].
void ReportShare(IProgressInfor* progress, float from, float width, std::uint64_t done, std::uint64_t all)
{
    if (progress && all > 0)
        progress->SetFraction(from + width * static_cast<float>(static_cast<double>(done) / static_cast<double>(all)));
}

// The commit's writes in the commit's order (see CommitFat32 and FlushBootRecord), the mark's
// clear last.
JournalImage CommitImage(const BootGeometry& g, std::span<const std::uint8_t, kSectorBytes> record,
                         std::span<const std::uint32_t> fat, StagedFat& directories,
                         const std::vector<std::uint8_t>& markOriginal)
{
    JournalImage image;
    for (const auto& [cluster, bytes] : directories.DeferredClusters())
        image.AddExtent(g.ClusterSector(cluster), g.sectorsPerCluster, image.AddSource(BytesSource(bytes)));
    const std::uint64_t fatData = image.AddSource(FatSource(fat, g.fatSize));
    image.AddExtent(g.reservedSectors, g.fatSize, fatData);
    image.AddExtent(std::uint64_t {g.reservedSectors} + g.fatSize, g.fatSize, fatData, kExtentFlushAfter);
    const std::uint64_t bootData = image.AddSource(BytesSource({record.begin(), record.end()}));
    BootRecord fsInfo;
    BuildFsInfo(record, fat, fsInfo);
    const std::uint64_t fsInfoData = image.AddSource(BytesSource({fsInfo.begin(), fsInfo.end()}));
    image.AddExtent(g.backupSector, 1, bootData);
    image.AddExtent(std::uint64_t {g.backupSector} + g.fsInfoSector, 1, fsInfoData);
    image.AddExtent(g.fsInfoSector, 1, fsInfoData, kExtentFlushAfter);
    image.AddExtent(0, 1, bootData, kExtentFlushAfter);
    image.AddExtent(kJournalMarkSector, 1, image.AddSource(BytesSource(markOriginal)),
                    kExtentClear | kExtentFlushAfter);
    return image;
}

// What each sector to be written holds now: a later run tells from it whether the volume was
// written to after the journal (used as NTFS in between), which makes the journal stale.
struct TargetSums {
    std::vector<std::uint8_t> sums;           // one CRC-64 a sector, the extents in order
    std::optional<std::uint64_t> unreadable;  // the sector whose read failed
};

TargetSums ReadTargetSums(CVolumeDevice& device, const std::vector<JournalExtent>& extents, std::uint64_t sumBytes,
                          IProgressInfor* progress)
{
    TargetSums result;
    std::uint32_t longest = 0;
    std::uint64_t all = 0;
    for (const JournalExtent& e : extents) {
        longest = std::max(longest, e.count);
        all += (e.flags & kExtentClear) ? 0 : e.count;
    }
    // No larger than the longest write: a volume with many files is at its peak of memory here.
    std::vector<std::uint8_t> piece(std::size_t {std::min(kPieceSectors, longest)} * kSectorBytes);
    // Where the FATs go, a volume that was never full holds mostly zeros: a compare tells such
    // a sector much sooner than its checksum is worked out.
    static constexpr std::uint8_t kZeros[kSectorBytes] = {};
    const std::uint64_t zerosSum = Crc64Of(kZeros, kSectorBytes);
    result.sums.reserve(static_cast<std::size_t>(sumBytes));
    std::uint64_t read = 0;
    for (const JournalExtent& e : extents) {
        if (e.flags & kExtentClear)
            continue;
        for (std::uint32_t done = 0; done < e.count;) {
            const std::uint32_t n = std::min(kPieceSectors, e.count - done);
            // From the medium: where the FATs go is mostly never written (holes in an image),
            // and reading that through the cache costs pages it allocates and zeroes, ten to
            // ninety times the direct read, and unevenly.
            if (!device.ReadBackSectors(piece.data(), e.target + done, n)) {
                result.unreadable = e.target + done;
                return result;
            }
            const std::size_t at = result.sums.size();
            result.sums.resize(at + std::size_t {n} * kSumBytes);
            ByteWriter w(result.sums.data() + at, std::size_t {n} * kSumBytes);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint8_t* sector = piece.data() + std::size_t {i} * kSectorBytes;
                w.u64(std::size_t {i} * kSumBytes,
                      std::memcmp(sector, kZeros, kSectorBytes) == 0 ? zerosSum : Crc64Of(sector, kSectorBytes));
            }
            CheckEncoded(w, "a checksum of the commit journal");
            done += n;
            ReportShare(progress, 0.0f, 1.0f, read += n, all);
        }
    }
    return result;
}

// Places the sums of what the targets hold in the journal (behind everything the commit
// writes); they are read once the journal has its place, before any of it is written, so
// they are what the targets hold before the commit. Returns where the sums go, to be filled.
std::shared_ptr<TargetSums> AddTargetSums(JournalImage& image, std::uint64_t& sumBytes)
{
    sumBytes = 0;
    for (JournalExtent& e : image.extents) {
        if (e.flags & kExtentClear)
            continue;
        e.before = sumBytes;
        sumBytes += std::uint64_t {e.count} * kSumBytes;
    }
    auto sums = std::make_shared<TargetSums>();
    const std::uint64_t sectors = (sumBytes + kSectorBytes - 1) / kSectorBytes;
    Source source {sectors, [sums](std::uint64_t first, std::uint32_t count, std::uint8_t* out) {
                       const std::size_t from = static_cast<std::size_t>(first * kSectorBytes);
                       const std::size_t size = std::size_t {count} * kSectorBytes;
                       const std::size_t have =
                           from < sums->sums.size() ? std::min(size, sums->sums.size() - from) : 0;
                       if (have > 0)
                           std::memcpy(out, sums->sums.data() + from, have);
                       std::memset(out + have, 0, size - have);
                   }};
    const std::uint64_t sumsData = image.AddSource(std::move(source)) * kSectorBytes;
    for (JournalExtent& e : image.extents)
        e.before += sumsData;
    return sums;
}

// Places the old bytes of the targets in the journal, behind their sums: read from the
// targets themselves as the journal is written (and again as it is read back), before any of
// the commit is, so a later run can tell a torn write of the commit from a later use.
void AddTargetOldBytes(CVolumeDevice& device, JournalImage& image)
{
    struct Target {
        std::uint64_t first;  // the old bytes' first sector, counted from theirs
        std::uint64_t sector;
        std::uint32_t count;
    };
    auto targets = std::make_shared<std::vector<Target>>();
    std::uint64_t sectors = 0;
    for (JournalExtent& e : image.extents) {
        if (e.flags & kExtentClear)
            continue;
        e.old = sectors * kSectorBytes;
        targets->push_back({sectors, e.target, e.count});
        sectors += e.count;
    }
    Source source {sectors, [&device, targets](std::uint64_t first, std::uint32_t count, std::uint8_t* out) {
                       while (count > 0) {
                           const auto t = std::prev(std::upper_bound(
                               targets->begin(), targets->end(), first,
                               [](std::uint64_t s, const Target& target) { return s < target.first; }));
                           const std::uint64_t within = first - t->first;
                           const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, t->count - within));
                           if (!device.ReadBackSectors(out, t->sector + within, n))
                               ThrowUnreadable(device, t->sector + within);
                           out += std::size_t {n} * kSectorBytes, first += n, count -= n;
                       }
                   }};
    const std::uint64_t oldData = image.AddSource(std::move(source));
    image.SetOld(oldData);
    for (JournalExtent& e : image.extents) {
        if (!(e.flags & kExtentClear))
            e.old += oldData * kSectorBytes;
    }
}

// What the volume's state rests on besides the sectors the commit writes: the NTFS metadata as
// the device holds it now, and the directory clusters written before the commit as they were
// meant to be (FAT32 used after a cut changes them or the FAT).
void AddStateSums(CVolumeDevice& device, JournalImage& image, const StagedFat& directories, const BootGeometry& g,
                  const std::vector<StateRun>& ntfsState)
{
    std::vector<StateRun> writes;
    for (const JournalExtent& e : image.extents)
        writes.push_back({e.target, e.count});
    writes = MergeRuns(std::move(writes));
    std::vector<StatePiece> pieces = SumState(device, ntfsState, writes);
    for (const auto& [cluster, sum] : directories.written) {
        if (!directories.DeferredClusters().contains(cluster) && g.sectorsPerCluster <= kStatePieceSectors)
            pieces.push_back({g.ClusterSector(cluster), g.sectorsPerCluster, sum});
    }
    image.SetState(image.AddSource(BytesSource(EncodeStatePieces(pieces))), static_cast<std::uint32_t>(pieces.size()));
    LogInfo("the journal keeps %llu checksums of the volume's state", static_cast<unsigned long long>(pieces.size()));
}

// Takes a mark back whose write or flush failed, so that no later run finishes a commit the
// user was told did not begin. False when that fails too.
bool TakeMarkBack(CVolumeDevice& device, const std::vector<std::uint8_t>& markOriginal)
{
    return device.WriteSectors(markOriginal.data(), kJournalMarkSector, 1) && device.Flush();
}

// Whether sector 15 holds `mark` on the medium itself, past every cache.
bool MarkReadsBack(CVolumeDevice& device, const BootRecord& mark)
{
    BootRecord got {};
    return device.ReadBackSectors(got.data(), kJournalMarkSector, 1) && got == mark;
}

// Where the journal's steps end on its stretch of the bar (0 to 1), each as wide as its work:
// the reads of what the targets hold, the write, the flush; the read-back and the mark take
// the rest.
struct JournalShares {
    float targets = 0;
    float write = 0;
    float flush = 0;
};

JournalShares SharesOf(const JournalImage& image, std::uint64_t total, const WorkRates& rates)
{
    std::uint64_t targetSectors = 0;
    for (const JournalExtent& e : image.extents)
        targetSectors += (e.flags & kExtentClear) ? 0 : e.count;
    const JournalWork work = JournalWorkOf(total * kSectorBytes, targetSectors * kSectorBytes);
    const double all = work.All().Weight(rates);
    if (all <= 0)
        return {};
    const double targets = work.targets.Weight(rates);
    return {static_cast<float>(targets / all), static_cast<float>((targets + work.write.Weight(rates)) / all),
            static_cast<float>(work.flush.Weight(rates) / all)};
}

// Writes the journal into `runs`, flushes and reads it back past the cache; its CRC-64, which
// the mark will vouch for, so it must be what the medium holds.
std::uint64_t WriteJournalRuns(CVolumeDevice& device, const JournalImage& image, const std::vector<JournalRun>& runs,
                               std::uint64_t total, const JournalShares& shares, IProgressInfor* progress)
{
    const float writeShare = shares.write;
    const float flushShare = shares.flush;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSectors, total)) * kSectorBytes);
    Crc64 crc;
    std::uint64_t moved = 0;
    PhaseTime writeTime("the journal: its writes");
    writeTime.AddBytes(total * kSectorBytes);
    ForEachPiece(runs, [&](std::uint64_t logical, std::uint64_t sector, std::uint32_t n) {
        image.Fill(logical, n, piece.data());
        crc.Update(piece.data(), std::size_t {n} * kSectorBytes);
        if (!device.WriteSectors(piece.data(), sector, n))
            ThrowWriteFailure(device, "the record of the last step", sector);
        ReportShare(progress, shares.targets, writeShare - shares.targets, moved += n, total);
    });
    writeTime.Log();
    ProgressStage flush(progress, writeShare, flushShare);
    PhaseTime flushTime("the journal: its flush");
    if (!device.FlushReporting(&flush))
        ThrowFlushFailure(device);
    flushTime.Log();
    PhaseTime readTime("the journal: its read-back");
    readTime.AddBytes(total * kSectorBytes);
    moved = 0;
    // What the medium holds against the image laid out again: a compare costs less than a
    // second checksum, and names no fewer differences.
    AlignedBuffer back(piece.size());
    bool same = true;
    ForEachPiece(runs, [&](std::uint64_t logical, std::uint64_t sector, std::uint32_t n) {
        if (!same)
            return;
        if (!device.ReadBackSectors(back.data(), sector, n))
            ThrowWriteFailure(device, "the record of the last step (read back)", sector);
        image.Fill(logical, n, piece.data());
        same = std::memcmp(back.data(), piece.data(), std::size_t {n} * kSectorBytes) == 0;
        ReportShare(progress, writeShare + flushShare, 1.0f - writeShare - flushShare, moved += n, total);
    });
    if (!same) {
        LogError("the journal of the commit does not read back as it was written");
        ThrowFailure("The record of the conversion's last step does not read back as it was written.\nThe "
                     "device may be failing; do not use it for data you cannot lose.");
    }
    return crc.Value();
}

}  // namespace

std::optional<WrittenJournal> WriteCommitJournal(CVolumeDevice& device, std::span<const std::uint8_t, kSectorBytes> record,
                                                 std::span<const std::uint32_t> fat, StagedFat& directories,
                                                 const NtfsClusterMap& ntfsUse, IProgressInfor* progress,
                                                 const std::vector<StateRun>& ntfsState, const WorkRates& rates)
{
    const BootGeometry g = ReadBootGeometry(record);
    const std::uint64_t volumeSectors = device.GetSectorCount();
    WrittenJournal written;
    written.markOriginal.assign(kSectorBytes, 0);
    if (!device.ReadSectors(written.markOriginal.data(), kJournalMarkSector, 1))
        ThrowUnreadable(device, kJournalMarkSector);
    // A mark left by an earlier journal that went out of date is not what the sector held
    // before any conversion: the clear writes zeros, as mkntfs leaves the sector.
    if (StartsWithMark(std::span<const std::uint8_t, kSectorBytes>(written.markOriginal.data(), kSectorBytes), kMarkMagic))
        std::fill(written.markOriginal.begin(), written.markOriginal.end(), std::uint8_t {0});
    // Our FAT32 layouts always reserve more than 16 sectors; one that did not would put its
    // FAT where the mark goes.
    if (g.reservedSectors <= kJournalMarkSector) {
        LogWarning("the reserved area of %u sectors holds no place for the journal's mark", g.reservedSectors);
        return std::nullopt;
    }

    PhaseTime imageTime("the journal: its image");
    JournalImage image = CommitImage(g, record, fat, directories, written.markOriginal);
    imageTime.Log();
    {
        PhaseTime time("the journal: the volume's state");
        AddStateSums(device, image, directories, g, ntfsState);
    }
    std::uint64_t sumBytes = 0;
    std::shared_ptr<TargetSums> sums = AddTargetSums(image, sumBytes);
    AddTargetOldBytes(device, image);

    const std::uint64_t total = image.TotalSectors();
    PhaseTime placeTime("the journal: its place");
    std::vector<JournalRun> runs = total <= kMaxJournalSectors ? ChooseRuns(g, fat, ntfsUse, directories, total)
                                                               : std::vector<JournalRun> {};
    placeTime.Log();
    if (runs.empty()) {
        LogWarning("no room for the journal of the commit (%llu sectors): the commit cannot be finished if cut short",
                   static_cast<unsigned long long>(total));
        return std::nullopt;
    }
    image.BuildHead(runs, volumeSectors);
    LogInfo("the journal of the commit: %llu sectors in %llu runs from sector %llu", static_cast<unsigned long long>(total),
            static_cast<unsigned long long>(runs.size()), static_cast<unsigned long long>(runs[0].start));

    const JournalShares shares = SharesOf(image, total, rates);
    {
        PhaseTime reading("the journal: reading what its targets hold");
        ProgressStage stage(progress, 0.0f, shares.targets);
        *sums = ReadTargetSums(device, image.extents, sumBytes, &stage);
    }
    // A target that cannot be read stops the run before any of the journal is written.
    if (sums->unreadable)
        ThrowUnreadable(device, *sums->unreadable);
    written.mark = {volumeSectors, runs[0].start, total, WriteJournalRuns(device, image, runs, total, shares, progress)};
    PhaseTime markTime("the journal: its mark");
    BootRecord markSector;
    BuildJournalMark(written.mark, markSector);
    const bool markWritten = device.WriteSectors(markSector.data(), kJournalMarkSector, 1);
    if (markWritten && device.Flush()) {
        // The mark is what lets a later run finish a cut commit: a device that dropped it
        // must stop the run here, before the commit, not be found out by a cut.
        if (MarkReadsBack(device, markSector))
            return written;
        LogError("the journal's mark does not read back as it was written");
        (void)TakeMarkBack(device, written.markOriginal);
        ThrowFailure("The mark of the record of the conversion's last step does not read back as it was written.\n"
                     "The device may be failing; do not use it for data you cannot lose.");
    }
    // The mark may or may not be on the medium: nothing of the commit is, so it goes again.
    LogError("the journal's mark could not be written and flushed: %s", device.LastErrorText().c_str());
    const std::string error = device.LastErrorText();
    if (!TakeMarkBack(device, written.markOriginal))
        ThrowFailure("Writing the mark of the record of the conversion's last step failed: " + error +
                     ".\nNothing of the last step was written: the volume is still the NTFS volume it was. If "
                     "converting it again says that an interrupted conversion is waiting to be finished, let it "
                     "finish; the device may be failing.");
    ThrowFailure((markWritten ? "Flushing the volume to the device failed: " : "Writing the mark of the record of "
                                                                               "the conversion's last step failed: ") +
                 error + ".");
}

bool ClearJournalMark(CVolumeDevice& device, const std::vector<std::uint8_t>& markOriginal)
{
    return markOriginal.size() == kSectorBytes && device.WriteSectors(markOriginal.data(), kJournalMarkSector, 1) &&
           device.Flush();
}
