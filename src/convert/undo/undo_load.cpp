#include "convert/undo/undo_load.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <iterator>

#include "convert/write/crc64.h"
#include "convert/write/journal.h"
#include "convert/model/progress.h"
#include "convert/undo/undo.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/boot_record.h"
#include "fat/root_file.h"
#include "log/log.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// The payload is streamed in pieces of this size, 1 MiB with 512-byte sectors, so memory use does
// not grow with the saved data.
constexpr std::uint32_t kPieceSectors = 2048;
// A header longer than the largest cluster is not one we wrote.
constexpr std::uint64_t kMaxHeaderBytes = 64 * 1024;

// The buffer is sized from `count` before anything is read, so a count taken from the disk has to
// be bounded first, as LoadUndoFromMark does.
std::vector<std::uint8_t> ReadSectorsOrThrow(CVolumeDevice& device, std::uint64_t sector, std::uint64_t count)
{
    std::vector<std::uint8_t> bytes(count * kSectorBytes);
    if (!device.ReadSectors(bytes.data(), sector, count))
        ThrowReadFailure(device, sector, " Nothing was written.");
    return bytes;
}

// Returns only for a whole header. The cases without a break rest on ThrowFailure not returning; a
// header that is not ours gets the same message as a damaged one.
void ParseHeaderOrRefuse(std::span<const std::uint8_t> bytes, UndoHeader& header)
{
    switch (ParseUndoHeader(bytes, header)) {
    case HeaderState::Whole:
        return;
    case HeaderState::Newer:
        ThrowFailure(kUndoNewerText);
    case HeaderState::Older:
        ThrowFailure(kUndoOlderText);
    case HeaderState::NotOurs:
    case HeaderState::Damaged:
        break;
    }
    LogError("the undo file's header is damaged");
    ThrowFailure(kUndoDamagedText);
}

// Whether the saved sectors fill the payload behind the tables exactly. Counted down from
// what is left, since forged counts could wrap a sum round to the payload's length.
bool SavedFillPayload(const UndoTables& tables, std::uint64_t payloadBytes)
{
    const std::uint64_t start = tables.DataStart();
    if (start > payloadBytes)
        return false;
    // With 512-byte sectors, tables ending at byte 1024 and a payload of 5120 bytes, 8 sectors are
    // left: extents of 5 and 3 fill them, while 5 and 4 fail at the second extent.
    std::uint64_t left = (payloadBytes - start) / kSectorBytes;
    for (const SavedExtent& e : tables.saved) {
        if (e.count == 0 || e.count > left)
            return false;
        left -= e.count;
    }
    return left == 0;
}

// The tables, after checking the whole payload against the header's checksum. The header's
// runs lie inside the volume without overlapping, so the tables kept from it are no larger
// than the volume.
UndoTables LoadPayload(CVolumeDevice& device, const UndoHeader& header)
{
    const std::uint64_t sectors = header.payloadBytes / kSectorBytes;
    std::vector<std::uint8_t> buffer(std::size_t {kPieceSectors} * kSectorBytes);
    std::vector<std::uint8_t> head;
    std::uint64_t tablesBytes = 0;
    Crc64 crc;
    for (std::uint64_t done = 0; done < sectors;) {
        const std::uint64_t n = std::min<std::uint64_t>(kPieceSectors, sectors - done);
        if (!ReadPayloadSectors(device, header.runs, done, n, buffer.data()))
            ThrowFailure("The undo file cannot be read: " + device.LastErrorText() + ". Nothing was written.");
        crc.Update(buffer.data(), n * kSectorBytes);
        // The tables lead the payload; only they are kept, however many pieces they span.
        if (done == 0) {
            // The size comes from bytes whose checksum is not verified yet, so it is capped at the
            // payload's length.
            tablesBytes = std::min<std::uint64_t>(header.payloadBytes,
                                                  UndoTablesBytes(std::span<const std::uint8_t>(buffer.data(), n * kSectorBytes)));
        }
        // Takes only what the tables still lack: tables of 1.5 MiB get 1 MiB from the first piece,
        // half of the second and nothing from later ones.
        if (head.size() < tablesBytes) {
            const std::uint64_t take = std::min<std::uint64_t>(n * kSectorBytes, tablesBytes - head.size());
            head.insert(head.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(take));
        }
        done += n;
    }
    // The sum is complete only after the last piece, so the tables are not parsed until here.
    if (crc.Value() != header.payloadSum) {
        LogError("the undo file's payload fails its checksum");
        ThrowFailure(kUndoDamagedText);
    }
    std::optional<UndoTables> tables = ParseUndoTables(head);
    if (!tables || !SavedFillPayload(*tables, header.payloadBytes)) {
        LogError("the undo file's tables do not match its payload");
        ThrowFailure(kUndoDamagedText);
    }
    return std::move(*tables);
}

// The FAT32 volume as the conversion wrote it: both FATs and every directory cluster.
void CheckUnchanged(CVolumeDevice& device, const BootGeometry& g, const UndoTables& tables)
{
    // Declared outside the callback because the callback returns a pointer into it, which must
    // stay valid after the callback has ended.
    std::vector<std::uint8_t> buffer;
    // Each copy is held against the same recorded sum, so a change to either FAT refuses the undo.
    for (std::uint32_t copy = 0; copy < g.fatCount; ++copy) {
        const std::uint64_t start = g.reservedSectors + std::uint64_t {copy} * g.fatSize;
        const std::uint64_t sum = FatCopySum(g.fatSize, [&](std::uint64_t first, std::uint32_t count) {
            buffer = ReadSectorsOrThrow(device, start + first, count);
            return buffer.data();
        });
        if (sum != tables.fatSum) {
            LogError("FAT %u differs from the one the conversion wrote", copy + 1);
            ThrowFailure(kUndoChangedText);
        }
    }
    for (const DirectorySum& d : tables.directories) {
        // Cluster numbers start at 2, so the last one is the count plus 1: 1000 clusters are
        // numbered 2 to 1001. The check comes before the number is turned into a sector to read.
        if (d.cluster < kFirstDataCluster || d.cluster > g.ClusterCount() + 1)
            ThrowFailure(kUndoDamagedText);
        const std::vector<std::uint8_t> bytes = ReadSectorsOrThrow(device, g.ClusterSector(d.cluster), g.sectorsPerCluster);
        if (DirectorySumOf(bytes.data(), bytes.size()) != d.sum) {
            LogError("directory cluster %u differs from the one the conversion wrote", d.cluster);
            ThrowFailure(kUndoChangedText);
        }
    }
}

// The reason goes to the log only; the user sees the general damaged message.
[[noreturn]] void RefuseTables(const char* why)
{
    LogError("the undo file's tables cannot be used: %s", why);
    ThrowFailure(kUndoDamagedText);
}

}  // namespace

// Maps payload positions to volume sectors run by run, reading at most to the end of the current
// run on each pass. With runs of 4 sectors at 100 and 8 at 300, reading 6 from position 2 takes
// 102-103, then 300-303. After a false return, `into` may be partly filled.
bool ReadPayloadSectors(CVolumeDevice& device, const std::vector<SectorRun>& runs, std::uint64_t logical,
                        std::uint64_t count, std::uint8_t* into)
{
    while (count > 0) {
        std::uint64_t left = 0;
        const std::uint64_t at = PayloadSector(runs, logical, &left);
        if (at == ~std::uint64_t {0})
            return false;
        const std::uint64_t n = std::min(left, count);
        if (!device.ReadSectors(into, at, n))
            return false;
        into += n * kSectorBytes;
        logical += n;
        count -= n;
    }
    return true;
}

void RefuseNoUndoFile(CVolumeDevice& device)
{
    const std::uint64_t sectors = device.GetSectorCount();
    std::array<std::uint8_t, kSectorBytes> sector {};
    if (!device.ReadSectors(sector.data(), 0, 1))
        ThrowReadFailure(device, 0, " Nothing was written.");
    // Taken on its own, the boot record at the start: a FAT32 larger than the volume.
    if (const std::optional<BootGeometry> g = CheckedFat32Geometry(sector, ~std::uint32_t {0})) {
        if (g->totalSectors > sectors) {
            LogError("the FAT32 volume at the start has %u sectors, the volume %llu", g->totalSectors,
                     static_cast<unsigned long long>(sectors));
            ThrowFailure(UndoOtherVolumeText("the FAT32 volume on it has " + std::to_string(g->totalSectors) +
                                             " sectors, the volume only " + std::to_string(sectors)));
        }
        ThrowFailure(kNoUndoFileText);
    }
    // NTFS at the start is a volume undone, or never converted.
    if (std::memcmp(sector.data() + 3, "NTFS    ", 8) == 0)
        ThrowFailure(kNoUndoFileText);
    // Neither: a FAT32 boot record further in, where the partition began before it was moved
    // (looked for in the first 32 MiB, where partitions start), or the copy in sector 6 of one
    // that began a few sectors before.
    constexpr std::uint64_t kLookSectors = 65536;
    const std::uint64_t look = std::min(sectors, kLookSectors);
    std::vector<std::uint8_t> piece(std::size_t {kPieceSectors} * kSectorBytes);
    for (std::uint64_t first = 0; first < look; first += kPieceSectors) {
        const std::uint64_t n = std::min<std::uint64_t>(kPieceSectors, look - first);
        if (!device.ReadSectors(piece.data(), first, n))
            break;
        for (std::uint64_t i = first == 0 ? 1 : 0; i < n; ++i) {
            const std::span<const std::uint8_t, kSectorBytes> record(piece.data() + i * kSectorBytes, kSectorBytes);
            if (!CheckedFat32Geometry(record, ~std::uint32_t {0}))
                continue;
            LogError("no FAT32 boot record at the start, but one at sector %llu", static_cast<unsigned long long>(first + i));
            ThrowFailure(UndoOtherVolumeText("its start holds no FAT32 boot record, but sector " +
                                             std::to_string(first + i) + " does"));
        }
    }
    ThrowFailure(kNoUndoFileText);
}

LoadedUndo LoadUndoFromFat(CVolumeDevice& device)
{
    const std::optional<RootFile> file = FindRootFile(device, kUndoShortName);
    if (!file)
        RefuseNoUndoFile(device);
    const BootGeometry& g = file->geometry;
    const std::uint32_t cb = g.sectorsPerCluster * kSectorBytes;
    LoadedUndo undo;
    undo.fileBytes = file->size;
    if (file->firstCluster < kFirstDataCluster || file->firstCluster > g.ClusterCount() + 1 || file->size < cb)
        ThrowFailure(kUndoDamagedText);
    undo.headerSector = g.ClusterSector(file->firstCluster);
    const std::vector<std::uint8_t> bytes = ReadSectorsOrThrow(device, undo.headerSector, g.sectorsPerCluster);
    ParseHeaderOrRefuse(bytes, undo.header);
    undo.headerSum = Crc64Of(bytes.data(), undo.header.headerBytes);
    if (undo.header.clusterBytes != cb || undo.header.firstDataSector != g.FirstDataSector() ||
        undo.header.volumeSectors != g.totalSectors || undo.header.headerBytes != cb) {
        LogError("the undo file was written for another layout");
        ThrowFailure(kUndoDamagedText);
    }
    undo.tables = LoadPayload(device, undo.header);
    CheckUnchanged(device, g, undo.tables);

    // FAT32 must still keep every payload sector in the file's chain: only then did nothing
    // written since land on them. The FATs are as written, so this holds unless the file lies.
    const std::uint64_t clusters = (std::uint64_t {file->size} + cb - 1) / cb;
    const std::vector<std::uint32_t> chain = ReadChain(device, file->geometry, file->firstCluster, clusters);
    if (chain.size() != clusters) {
        LogError("the undo file's chain does not match its size");
        ThrowFailure(kUndoChangedText);
    }
    std::vector<std::uint32_t> owned = chain;
    std::sort(owned.begin(), owned.end());
    for (const SectorRun& run : undo.header.runs) {
        for (std::uint64_t s = run.start; s < run.start + run.count; s += g.sectorsPerCluster) {
            const std::uint64_t c = s < g.FirstDataSector() ? 0 : (s - g.FirstDataSector()) / g.sectorsPerCluster + kFirstDataCluster;
            if (!std::binary_search(owned.begin(), owned.end(), static_cast<std::uint32_t>(c))) {
                LogError("payload sector %llu lies outside the undo file", static_cast<unsigned long long>(s));
                ThrowFailure(kUndoDamagedText);
            }
        }
    }
    return undo;
}

LoadedUndo LoadUndoFromMark(CVolumeDevice& device, const UndoMark& mark)
{
    const std::uint64_t deviceSectors = device.GetSectorCount();
    if (mark.headerBytes < kSectorBytes || mark.headerBytes > kMaxHeaderBytes || mark.headerBytes % kSectorBytes != 0 ||
        mark.headerSector >= deviceSectors || mark.headerBytes / kSectorBytes > deviceSectors - mark.headerSector ||
        mark.volumeSectors > deviceSectors) {
        LogError("the mark of the undo under way names a place outside the volume");
        ThrowFailure(kUndoDamagedText);
    }
    LoadedUndo undo;
    undo.headerSector = mark.headerSector;
    const std::vector<std::uint8_t> bytes = ReadSectorsOrThrow(device, mark.headerSector, mark.headerBytes / kSectorBytes);
    ParseHeaderOrRefuse(bytes, undo.header);
    undo.headerSum = Crc64Of(bytes.data(), undo.header.headerBytes);
    if (undo.headerSum != mark.headerSum || undo.header.volumeSectors != mark.volumeSectors) {
        LogError("the undo file does not match the mark of the undo under way");
        ThrowFailure(kUndoDamagedText);
    }
    undo.tables = LoadPayload(device, undo.header);
    undo.scratch = mark.scratch;
    return undo;
}

void CheckUndoTables(const LoadedUndo& undo, std::uint64_t volumeSectors)
{
    // The smaller of the two sizes bounds each write, so neither the caller's volume nor the one
    // the header describes is exceeded.
    const std::uint64_t end = std::min(volumeSectors, undo.header.volumeSectors);
    std::vector<SectorRun> read = undo.header.runs;
    read.push_back({undo.headerSector, undo.header.headerBytes / kSectorBytes});
    // The undo copies moved data from `to` back to `from`, so `to` counts as a place it reads.
    for (const MovedRun& m : undo.tables.moved)
        read.push_back({m.to, m.count});
    auto inside = [&](std::uint64_t start, std::uint64_t count) { return count > 0 && start < end && count <= end - start; };
    // Merged and sorted, so that each write is checked against them in a few steps.
    std::sort(read.begin(), read.end(), [](const SectorRun& a, const SectorRun& b) { return a.start < b.start; });
    std::vector<SectorRun> merged;
    for (const SectorRun& r : read) {
        // Touching runs are joined too, and the maximum keeps a longer earlier run whole. Runs of
        // 5 at 10 and 10 at 12 become 12 at 10.
        if (!merged.empty() && r.start <= merged.back().start + merged.back().count)
            merged.back().count = std::max(merged.back().count, r.start + r.count - merged.back().start);
        else
            merged.push_back(r);
    }
    // Needs a count above 0, or the subtraction misses the last sector; callers therefore test
    // `inside` first. With sectors 10 to 21 read, a write of 3 at 22 is clear and one at 20 is
    // not.
    auto clear = [&](std::uint64_t start, std::uint64_t count) {
        // The last read run that starts before the write ends is the only one it can meet.
        auto it = std::upper_bound(merged.begin(), merged.end(), start + count - 1,
                                   [](std::uint64_t at, const SectorRun& r) { return at < r.start; });
        return it == merged.begin() || std::prev(it)->start + std::prev(it)->count <= start;
    };
    bool boot = false, mark = false;
    std::vector<SectorRun> written;
    for (const SavedExtent& e : undo.tables.saved) {
        if (!inside(e.target, e.count) || !clear(e.target, e.count))
            RefuseTables("a saved extent lies outside the volume or on what the undo reads");
        boot = boot || e.target == 0;
        mark = mark || (e.target <= kJournalMarkSector && kJournalMarkSector < e.target + e.count);
        written.push_back({e.target, e.count});
    }
    for (const MovedRun& m : undo.tables.moved) {
        // Both ends must lie in the volume, but only `from` is written; `to` is in the read set
        // itself and would always fail `clear`.
        if (!inside(m.from, m.count) || !inside(m.to, m.count) || !clear(m.from, m.count))
            RefuseTables("a moved run lies outside the volume or on what the undo reads");
        written.push_back({m.from, m.count});
    }
    // Two writes to one sector: only one of them can be read back, and an undo that fails its
    // read-back on every run leaves the volume half restored for good.
    std::sort(written.begin(), written.end(), [](const SectorRun& a, const SectorRun& b) { return a.start < b.start; });
    // Once sorted, comparing neighbours is enough, because any overlap shows up between some
    // adjacent pair. Runs that merely touch pass: 8 sectors at 100 followed by a run at 108.
    for (std::size_t i = 1; i < written.size(); ++i) {
        if (written[i - 1].start + written[i - 1].count > written[i].start)
            RefuseTables("two of its writes overlap");
    }
    // The NTFS boot sector and the sector of the mark always belong to NTFS ($Boot).
    if (!boot || !mark)
        RefuseTables("it does not restore the NTFS boot sectors");
}
