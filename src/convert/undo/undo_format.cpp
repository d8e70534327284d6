/*
 * Turns the undo file's header, its payload tables and the mark of an undo under way into bytes
 * and back, and computes the sums by which a volume is compared. What a Build function writes, the
 * matching Parse function accepts only once its size, magic, and counts or checksum hold. The FAT
 * and directory sums blank out bytes that change merely because a volume is mounted or read.
 * PayloadSector ties header and payload together by mapping a position in the payload to a device
 * sector. Nothing is kept between calls: writer and reader agree through the offsets in
 * undo_layout.
 */
#include "convert/undo/undo_format.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "convert/write/crc64.h"
#include "convert/write/journal.h"
#include "convert/write/mark_volume.h"
#include "convert/model/progress.h"
#include "convert/undo/undo_scratch.h"
#include "platform/encoded.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "log/log.h"
#include "platform/le.h"

using namespace undo_layout;

namespace {

// Limits of what a header or a payload we wrote can hold: larger counts mean damage.
constexpr std::uint64_t kMaxTableEntries = std::uint64_t {1} << 26;
// Past this a volume's length in bytes does not fit 64 bits: no volume we converted.
constexpr std::uint64_t kMaxVolumeSectors = ~std::uint64_t {0} / kSectorBytes;

std::uint64_t RoundToSector(std::uint64_t bytes)
{
    // Adding one byte less than a sector before dividing rounds up, yet leaves whole sectors
    // alone: with 512-byte sectors, 513 becomes 1024 and 1024 stays 1024.
    return (bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
}

}  // namespace

// Only the tables' lengths enter here, not their contents, so UndoKeeper::Plan can size a payload
// from vectors of default entries. BuildUndoTables allocates exactly this much, so a new table has
// to be counted here as well as in UndoTablesBytes.
std::uint64_t UndoTables::DataStart() const
{
    return RoundToSector(kPayTables + saved.size() * kSavedBytes + moved.size() * kMovedBytes +
                         directories.size() * kDirBytes + (fatSectorSums.size() + rootSectorSums.size()) * kSumBytes +
                         state.size() * kStatePieceBytes);
}

// These sectors follow the tables, so a payload is DataStart() / kSectorBytes + SavedSectors()
// sectors long.
std::uint64_t UndoTables::SavedSectors() const
{
    std::uint64_t n = 0;
    for (const SavedExtent& e : saved)
        n += e.count;
    return n;
}

std::size_t MaxPayloadRuns(std::uint32_t headerBytes)
{
    // The run list lies between the fixed fields and the closing checksum. The comparison comes
    // first because the unsigned subtraction would wrap for a shorter header. A header of 4096
    // bytes holds (4096 - 64 - 8) / 16 = 251 runs, one of 512 bytes holds 27.
    return headerBytes < kHdrRunList + kSumBytes ? 0 : (headerBytes - kHdrRunList - kSumBytes) / kRunBytes;
}

std::vector<std::uint8_t> BuildUndoHeader(const UndoHeader& header)
{
    std::vector<std::uint8_t> bytes(header.headerBytes, 0);
    ByteWriter w(bytes.data(), bytes.size());
    w.bytesAt(0, kHeaderMagic, sizeof kHeaderMagic);
    w.u32(kHdrVersion, header.version);
    w.u32(kHdrBytes, header.headerBytes);
    w.u64(kHdrVolume, header.volumeSectors);
    w.u32(kHdrClusterBytes, header.clusterBytes);
    w.u32(kHdrFirstData, header.firstDataSector);
    w.u64(kHdrPayloadBytes, header.payloadBytes);
    w.u64(kHdrPayloadSum, header.payloadSum);
    w.u32(kHdrRuns, static_cast<std::uint32_t>(header.runs.size()));
    for (std::size_t i = 0; i < header.runs.size(); ++i) {
        w.u64(kHdrRunList + i * kRunBytes, header.runs[i].start);
        w.u64(kHdrRunList + i * kRunBytes + 8, header.runs[i].count);
    }
    // A run list slightly too long would still fit the buffer but lie where the checksum goes,
    // which Overrun() cannot notice; hence the limit from MaxPayloadRuns. The size test keeps the
    // subtraction below from wrapping.
    if (w.Overrun() || bytes.size() < kSumBytes || header.runs.size() > MaxPayloadRuns(header.headerBytes))
        ThrowFailure("The undo file's header cannot name the places of its payload.");
    w.u64(bytes.size() - kSumBytes, Crc64Of(bytes.data(), bytes.size() - kSumBytes));
    return bytes;
}

// The header is filled field by field while the checks go on, so it is complete only when the
// result is Whole. The magic is checked first, then the version, then the checksum, then the
// values: a header of another version is reported as such, not as damaged because its checksum
// lies elsewhere.
HeaderState ParseUndoHeader(std::span<const std::uint8_t> bytes, UndoHeader& header)
{
    if (bytes.size() < kHdrRunList + kSumBytes || std::memcmp(bytes.data(), kHeaderMagic, sizeof kHeaderMagic) != 0)
        return HeaderState::NotOurs;
    ByteView v(bytes.data(), bytes.size());
    header.version = v.u32(kHdrVersion);
    header.headerBytes = v.u32(kHdrBytes);
    // A later version may lay out the rest differently: its version field is all we trust.
    if (header.version > kVersion)
        return HeaderState::Newer;
    if (header.version < kVersion)
        return HeaderState::Older;
    // The length serves as an offset to the checksum, so it is held between the smallest header
    // and the bytes at hand before it is used.
    if (header.version != kVersion || header.headerBytes < kHdrRunList + kSumBytes || header.headerBytes > bytes.size())
        return HeaderState::Damaged;
    if (v.u64(header.headerBytes - kSumBytes) != Crc64Of(bytes.data(), header.headerBytes - kSumBytes))
        return HeaderState::Damaged;
    header.volumeSectors = v.u64(kHdrVolume);
    header.clusterBytes = v.u32(kHdrClusterBytes);
    header.firstDataSector = v.u32(kHdrFirstData);
    header.payloadBytes = v.u64(kHdrPayloadBytes);
    header.payloadSum = v.u64(kHdrPayloadSum);
    const std::uint32_t runs = v.u32(kHdrRuns);
    // The limit on the volume also keeps the multiplication in the last check from wrapping, since
    // the runs' total cannot exceed volumeSectors.
    if (runs > MaxPayloadRuns(header.headerBytes) || header.payloadBytes % kSectorBytes != 0 ||
        header.volumeSectors > kMaxVolumeSectors)
        return HeaderState::Damaged;
    header.runs.clear();
    for (std::uint32_t i = 0; i < runs; ++i) {
        SectorRun run {v.u64(kHdrRunList + i * kRunBytes), v.u64(kHdrRunList + i * kRunBytes + 8)};
        // Comparing the count with what is left after the start avoids a sum that could wrap. On a
        // volume of 1000 sectors, a run from 990 may be 10 sectors long but not 11.
        if (run.count == 0 || run.start >= header.volumeSectors || run.count > header.volumeSectors - run.start)
            return HeaderState::Damaged;
        header.runs.push_back(run);
    }
    // Runs inside the volume that do not overlap add up to no more than the volume: the payload
    // is never larger than what holds it.
    std::vector<SectorRun> sorted = header.runs;
    // A copy is sorted because the order in header.runs is the payload's own order, which
    // PayloadSector follows.
    std::sort(sorted.begin(), sorted.end(), [](const SectorRun& a, const SectorRun& b) { return a.start < b.start; });
    std::uint64_t sectors = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // Once sorted, neighbours are all that need comparing. Runs may touch: a run of 8 from 100
        // may be followed by one from 108, but not from 107.
        if (i > 0 && sorted[i - 1].start + sorted[i - 1].count > sorted[i].start)
            return HeaderState::Damaged;
        sectors += sorted[i].count;
    }
    // The runs must match the payload exactly, so whoever writes a header cuts the last run where
    // the payload ends, as Runs in undo_keep.cpp does.
    if (sectors * kSectorBytes != header.payloadBytes)
        return HeaderState::Damaged;
    return HeaderState::Whole;
}

// No table's offset is stored: ParseUndoTables finds each one by stepping over those before it, so
// the order here and there must stay the same.
std::vector<std::uint8_t> BuildUndoTables(const UndoTables& tables)
{
    // The padding and the four spare bytes of each directory entry are never written below and
    // stay zero.
    std::vector<std::uint8_t> bytes(tables.DataStart(), 0);
    ByteWriter w(bytes.data(), bytes.size());
    w.bytesAt(0, kPayloadMagic, sizeof kPayloadMagic);
    w.u64(kPayFatSum, tables.fatSum);
    w.u32(kPaySaved, static_cast<std::uint32_t>(tables.saved.size()));
    w.u32(kPayMoved, static_cast<std::uint32_t>(tables.moved.size()));
    w.u32(kPayDirs, static_cast<std::uint32_t>(tables.directories.size()));
    w.u32(kPayFatSectors, static_cast<std::uint32_t>(tables.fatSectorSums.size()));
    w.u32(kPayRootSectors, static_cast<std::uint32_t>(tables.rootSectorSums.size()));
    w.u32(kPayState, static_cast<std::uint32_t>(tables.state.size()));
    w.u32(kPayReserved, tables.reservedSectors);
    w.u32(kPayFatCount, tables.fatCount);
    std::size_t at = kPayTables;
    for (const SavedExtent& e : tables.saved) {
        w.u64(at, e.target);
        w.u64(at + 8, e.count);
        at += kSavedBytes;
    }
    for (const MovedRun& m : tables.moved) {
        w.u64(at, m.from);
        w.u64(at + 8, m.to);
        w.u64(at + 16, m.count);
        at += kMovedBytes;
    }
    for (const DirectorySum& d : tables.directories) {
        w.u32(at, d.cluster);
        w.u64(at + 8, d.sum);
        at += kDirBytes;
    }
    for (const std::vector<std::uint64_t>* sums : {&tables.fatSectorSums, &tables.rootSectorSums}) {
        for (std::uint64_t sum : *sums) {
            w.u64(at, sum);
            at += kSumBytes;
        }
    }
    const std::vector<std::uint8_t> state = EncodeStatePieces(tables.state);
    if (!state.empty())
        w.bytesAt(at, state.data(), state.size());
    if (w.Overrun())
        ThrowFailure("The undo file's tables do not fit their room.");
    return bytes;
}

// The payload's checksum is in the header, so the result tells only that the tables are whole in
// form; comparing the sum is up to the caller.
std::optional<UndoTables> ParseUndoTables(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kPayTables || std::memcmp(bytes.data(), kPayloadMagic, sizeof kPayloadMagic) != 0)
        return std::nullopt;
    ByteView v(bytes.data(), bytes.size());
    const std::uint64_t saved = v.u32(kPaySaved), moved = v.u32(kPayMoved), dirs = v.u32(kPayDirs);
    const std::uint64_t fatSectors = v.u32(kPayFatSectors), rootSectors = v.u32(kPayRootSectors);
    const std::uint64_t pieces = v.u32(kPayState);
    // Once the stated length fits the bytes given, the loops below cannot read past the end,
    // whatever the counts say. Zero here means a count above kMaxTableEntries.
    if (UndoTablesBytes(bytes) == 0 || UndoTablesBytes(bytes) > bytes.size())
        return std::nullopt;
    UndoTables t;
    t.fatSum = v.u64(kPayFatSum);
    t.reservedSectors = v.u32(kPayReserved);
    t.fatCount = v.u32(kPayFatCount);
    std::size_t at = kPayTables;
    for (std::uint64_t i = 0; i < saved; ++i, at += kSavedBytes)
        t.saved.push_back({v.u64(at), v.u64(at + 8)});
    for (std::uint64_t i = 0; i < moved; ++i, at += kMovedBytes)
        t.moved.push_back({v.u64(at), v.u64(at + 8), v.u64(at + 16)});
    for (std::uint64_t i = 0; i < dirs; ++i, at += kDirBytes)
        t.directories.push_back({v.u32(at), v.u64(at + 8)});
    for (std::uint64_t i = 0; i < fatSectors; ++i, at += kSumBytes)
        t.fatSectorSums.push_back(v.u64(at));
    for (std::uint64_t i = 0; i < rootSectors; ++i, at += kSumBytes)
        t.rootSectorSums.push_back(v.u64(at));
    // The rest of the bytes may be longer than the state's pieces, by the padding at least, so
    // their number is passed along.
    std::optional<std::vector<StatePiece>> state = DecodeStatePieces(bytes.subspan(at), pieces);
    if (!state)
        return std::nullopt;
    t.state = std::move(*state);
    return t;
}

std::uint64_t UndoTablesBytes(std::span<const std::uint8_t> head)
{
    if (head.size() < kPayTables)
        return 0;
    ByteView v(head.data(), head.size());
    std::uint64_t entries[] = {v.u32(kPaySaved), v.u32(kPayMoved), v.u32(kPayDirs), v.u32(kPayFatSectors),
                               v.u32(kPayRootSectors), v.u32(kPayState)};
    // Holding each count to 2^26 keeps the products below far from wrapping: the saved extents,
    // for one, take 1 GiB at most.
    for (std::uint64_t n : entries) {
        if (n > kMaxTableEntries)
            return 0;
    }
    // Unlike DataStart(), this leaves out the padding. Two saved extents, one moved run, one
    // directory, four FAT sums, one root sum and no state give 48 + 32 + 24 + 16 + 40 = 160 bytes.
    return kPayTables + entries[0] * kSavedBytes + entries[1] * kMovedBytes + entries[2] * kDirBytes +
           (entries[3] + entries[4]) * kSumBytes + entries[5] * kStatePieceBytes;
}

std::uint64_t FatSectorSum(const std::uint8_t* sector, bool first)
{
    if (!first)
        return Crc64Of(sector, kSectorBytes);
    // Entry 1, bytes 4 to 7, is replaced by zeros and not skipped, so the sum covers a full
    // sector's length in both cases.
    static constexpr std::uint8_t kZero[4] = {};
    Crc64 crc;
    crc.Update(sector, 4);
    crc.Update(kZero, 4);
    crc.Update(sector + 8, kSectorBytes - 8);
    return crc.Value();
}

// The pieces are asked for once each in rising order, and their bytes are used up before the next
// call, so the caller may hand out the same buffer again. UndoKeeper::Tables relies on that order
// to gather its sector sums in the same pass. A copy of 5000 sectors is asked for as 2048, 2048
// and 904.
std::uint64_t FatCopySum(std::uint64_t sectors,
                         const std::function<const std::uint8_t*(std::uint64_t first, std::uint32_t count)>& piece)
{
    constexpr std::uint32_t kPiece = 2048;
    Crc64 crc;
    for (std::uint64_t first = 0; first < sectors; first += kPiece) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, sectors - first));
        const std::uint8_t* bytes = piece(first, n);
        std::size_t skip = 0;
        if (first == 0) {
            // Entry 0 as it is, entry 1 as zeros: a system that mounts the volume may flip its
            // clean-shutdown bits without changing anything a file lives in.
            static constexpr std::uint8_t kZero[4] = {};
            crc.Update(bytes, 4);
            crc.Update(kZero, 4);
            skip = 8;
        }
        crc.Update(bytes + skip, std::size_t {n} * kSectorBytes - skip);
    }
    return crc.Value();
}

std::uint64_t DirectorySumOf(const std::uint8_t* bytes, std::size_t size)
{
    static constexpr std::uint8_t kZero[2] = {};
    Crc64 crc;
    // The end marker does not stop the loop: what lies behind it in the cluster counts too.
    for (std::size_t at = 0; at + fat32::kDirEntryBytes <= size; at += fat32::kDirEntryBytes) {
        const std::uint8_t* e = bytes + at;
        // In a long-name entry the bytes of the access date hold part of the name, so blanking
        // them would hide a change. Deleted entries and those with the end marker are summed as
        // they are.
        const bool shortEntry = e[0] != fat32::kDirEndMarker && e[0] != fat32::kDirDeletedMarker &&
                                e[fat32::kDirAttr] != fat32::kAttrLongName;
        if (!shortEntry) {
            crc.Update(e, fat32::kDirEntryBytes);
            continue;
        }
        crc.Update(e, fat32::kDirAccessDate);
        crc.Update(kZero, 2);
        crc.Update(e + fat32::kDirAccessDate + 2, fat32::kDirEntryBytes - fat32::kDirAccessDate - 2);
    }
    // Takes in the bytes after the last whole entry, of which there are none when the size is a
    // multiple of the entry size.
    crc.Update(bytes + size / fat32::kDirEntryBytes * fat32::kDirEntryBytes, size % fat32::kDirEntryBytes);
    return crc.Value();
}

// Walks the runs in list order, taking off each one passed. With runs of 8 sectors from 100 and 4
// from 300, sector 9 lies at 301 with 3 left in its run. Past the last run, runLeft is not
// touched.
std::uint64_t PayloadSector(const std::vector<SectorRun>& runs, std::uint64_t logical, std::uint64_t* runLeft)
{
    for (const SectorRun& run : runs) {
        if (logical < run.count) {
            if (runLeft)
                *runLeft = run.count - logical;
            return run.start + logical;
        }
        logical -= run.count;
    }
    return ~std::uint64_t {0};
}

void BuildUndoMark(const UndoMark& mark, std::span<std::uint8_t, kSectorBytes> sector)
{
    BuildSectorMark(kMarkMagic, {kMarkFormat, mark.volumeSectors, {mark.headerSector, mark.headerBytes, mark.headerSum}},
                    sector, "the undo mark");
    // The scratch's place lies past the mark's checksum and gets its own, so that ParseUndoMark
    // can drop a torn one and still keep the mark.
    if (mark.scratch) {
        ByteWriter w(sector.data(), sector.size());
        w.u64(kMarkScratch, mark.scratch->start);
        w.u64(kMarkScratch + 8, mark.scratch->sectors);
        w.u64(kMarkScratchSum, Crc64Of(sector.data() + kMarkScratch, 16));
        CheckEncoded(w, "the undo mark");
    }
}

std::optional<UndoMark> ParseUndoMark(std::span<const std::uint8_t, kSectorBytes> sector)
{
    // A torn mark is no mark: it is written before anything of the undo, so nothing had begun.
    const std::optional<SectorMark> found = ParseSectorMark(sector, kMarkMagic, kMarkFormat, kMarkFormat);
    if (!found)
        return std::nullopt;
    // The fields come back in the order BuildUndoMark gave them: the header's sector, its bytes,
    // its sum.
    UndoMark mark {found->volumeSectors, found->fields[0], found->fields[1], found->fields[2], std::nullopt};
    const ByteView v(sector.data(), sector.size());
    if (v.u64(kMarkScratch + 8) != 0 && v.u64(kMarkScratchSum) == Crc64Of(sector.data() + kMarkScratch, 16))
        mark.scratch = UndoScratch {v.u64(kMarkScratch), v.u64(kMarkScratch + 8)};
    return mark;
}

// An empty result means there is no mark, or one that passes none of the three tests below. A
// sector that cannot be read throws, so a read error is not mistaken for the absence of an undo.
std::optional<UndoMark> ReadUndoMark(CVolumeDevice& device)
{
    std::array<std::uint8_t, kSectorBytes> sector {};
    if (!device.ReadSectors(sector.data(), kJournalMarkSector, 1))
        ThrowReadFailure(device, kJournalMarkSector);
    std::optional<UndoMark> mark = ParseUndoMark(sector);
    // A boot sector torn by the undo's last write there is the one sector 0 that is neither
    // file system's.
    if (mark && !MarkFitsVolume(device, mark->volumeSectors) && !BootSectorTornByUndo(device, *mark) &&
        !MarkBelongsHere(device, mark->volumeSectors, "an undo"))
        return std::nullopt;
    return mark;
}
