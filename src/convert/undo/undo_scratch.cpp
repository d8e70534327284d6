/*
 * Keeps the old bytes of the piece the undo is about to overwrite in free space on the volume, so
 * that a write cut short can be recognised afterwards. ChooseUndoScratch finds that space from the
 * FAT and ScratchFits tests a given one; both go by the list Kept builds. The scratch holds one
 * piece at a time, a head sector and then the data: KeepBeforeWrite has to succeed before the
 * target is written, and ReadKeptPiece gets the piece back. BootSectorTornByUndo combines this
 * with UndoBytesOf to judge sector 0.
 */
#include "convert/undo/undo_scratch.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "convert/write/crc64.h"
#include "convert/write/journal.h"
#include "convert/write/mark_volume.h"
#include "convert/write/torn_write.h"
#include "device/volume_device.h"
#include "log/log.h"
#include "platform/encoded.h"
#include "platform/le.h"

using fat32::kSectorBytes;

namespace {

constexpr char kScratchMagic[8] = {'Q', 'V', 'X', 'U', 'K', 'E', 'P', 'T'};
constexpr std::size_t kTarget = 8;     // u64
constexpr std::size_t kCount = 16;     // u64
constexpr std::size_t kOldSum = 24;    // u64: CRC-64 of the old bytes
constexpr std::size_t kHeadSum = 32;   // u64: CRC-64 of bytes 0..31

// Half-open ranges: 100+8 and 108+8 only touch, since 108 < 108 fails.
bool Overlaps(std::uint64_t a, std::uint64_t aCount, std::uint64_t b, std::uint64_t bCount)
{
    return a < b + bCount && b < a + aCount;
}

// Everything the undo reads, writes or checks outside its front: no scratch may lie on it.
std::vector<SectorRun> Kept(const LoadedUndo& undo)
{
    std::vector<SectorRun> kept = undo.header.runs;
    kept.push_back({undo.headerSector, undo.header.headerBytes / kSectorBytes});
    for (const MovedRun& m : undo.tables.moved) {
        kept.push_back({m.to, m.count});
        kept.push_back({m.from, m.count});
    }
    for (const StatePiece& p : undo.tables.state)
        kept.push_back({p.start, p.count});
    const std::uint64_t spc = undo.header.clusterBytes / kSectorBytes;
    for (const DirectorySum& d : undo.tables.directories) {
        // A cluster number below 2 would wrap the subtraction, so such an entry is passed over.
        if (d.cluster >= fat32::kFirstDataCluster)
            kept.push_back({undo.header.firstDataSector + std::uint64_t {d.cluster - fat32::kFirstDataCluster} * spc, spc});
    }
    // The front: the boot area, the FATs and cluster 2.
    kept.push_back({0, undo.header.firstDataSector + spc});
    return kept;
}

}  // namespace

bool ScratchFits(const LoadedUndo& undo, const UndoScratch& scratch, std::uint64_t volumeSectors)
{
    // Two sectors are the least that hold a head and one sector of data. The length is compared
    // with what is left behind the start, so no sum can wrap.
    if (scratch.sectors < 2 || scratch.sectors > kMaxScratchSectors || scratch.start >= volumeSectors ||
        scratch.sectors > volumeSectors - scratch.start)
        return false;
    for (const SectorRun& r : Kept(undo)) {
        if (Overlaps(scratch.start, scratch.sectors, r.start, r.count))
            return false;
    }
    return true;
}

// Walks the FAT once for the longest run of free clusters clear of the kept runs, cut to `most`
// sectors. A FAT read that fails gives none, as does finding no room.
std::optional<UndoScratch> ChooseUndoScratch(CVolumeDevice& device, const LoadedUndo& undo, std::uint64_t most)
{
    const UndoHeader& h = undo.header;
    const std::uint64_t spc = h.clusterBytes / kSectorBytes;
    const std::uint64_t fatSectors = undo.tables.fatSectorSums.size();
    if (spc == 0 || h.volumeSectors <= h.firstDataSector || fatSectors == 0)
        return std::nullopt;
    const std::uint64_t clusters = (h.volumeSectors - h.firstDataSector) / spc;
    // Sorted by start: the walk over the clusters passes them in step.
    std::vector<SectorRun> kept = Kept(undo);
    std::sort(kept.begin(), kept.end(), [](const SectorRun& a, const SectorRun& b) { return a.start < b.start; });
    // Kept runs may overlap, so the last one passed need not reach furthest; hence a running
    // maximum.
    std::uint64_t keptEnd = 0;  // the furthest end of the kept runs passed so far
    std::size_t next = 0;
    // The FAT a piece at a time: on a large volume it is hundreds of megabytes.
    constexpr std::uint64_t kFatPiece = 2048;
    std::vector<std::uint8_t> fat(static_cast<std::size_t>(kFatPiece) * kSectorBytes);
    // The largest value makes the first lookup fall below the piece and so forces a read.
    std::uint64_t pieceFirst = ~std::uint64_t {0};  // the FAT sector the buffer starts at
    std::optional<UndoScratch> best;
    std::uint64_t runStart = 0, runLength = 0;
    // With 8 sectors per cluster and data from sector 1000, a run of 5 clusters from cluster 10
    // becomes sector 1064, 40 sectors. Of equally long runs the first stays.
    auto consider = [&] {
        const UndoScratch s {h.firstDataSector + (runStart - fat32::kFirstDataCluster) * spc,
                             std::min(runLength * spc, most)};
        if (runLength > 0 && (!best || s.sectors > best->sectors))
            best = s;
    };
    const std::uint64_t entriesPerSector = kSectorBytes / 4;
    // Cluster 2 belongs to the front, so the walk starts at 3; the last cluster is `clusters` + 1.
    for (std::uint64_t c = fat32::kFirstDataCluster + 1; c < clusters + fat32::kFirstDataCluster; ++c) {
        const std::uint64_t fatSector = c / entriesPerSector;
        if (fatSector >= fatSectors)
            break;
        if (fatSector < pieceFirst || fatSector >= pieceFirst + kFatPiece) {
            pieceFirst = fatSector;
            const std::uint64_t n = std::min(kFatPiece, fatSectors - fatSector);
            if (!device.ReadSectors(fat.data(), undo.tables.reservedSectors + fatSector, n))
                return std::nullopt;
        }
        const std::size_t at = static_cast<std::size_t>((fatSector - pieceFirst) * kSectorBytes + c % entriesPerSector * 4);
        const std::uint64_t sector = h.firstDataSector + (c - fat32::kFirstDataCluster) * spc;
        // Takes in each kept run that starts before this cluster ends. If one of them ends beyond
        // the cluster's first sector, the two overlap.
        while (next < kept.size() && kept[next].start < sector + spc) {
            keptEnd = std::max(keptEnd, kept[next].start + kept[next].count);
            ++next;
        }
        // The top four bits of a FAT32 entry are reserved and do not count towards it being free.
        const bool free = (ByteView(fat.data(), fat.size()).u32(at) & 0x0FFFFFFF) == 0 && keptEnd <= sector;
        if (free && runLength > 0 && runStart + runLength == c) {
            ++runLength;
        } else {
            consider();
            runStart = c;
            runLength = free ? 1 : 0;
        }
        if (runLength * spc >= most)
            break;
    }
    // The run still open when the loop ends has not been weighed yet.
    consider();
    if (!best || best->sectors < 2)
        return std::nullopt;
    return best;
}

// Replaces whatever piece the scratch held. Needs a scratch of at least two sectors, as
// ChooseUndoScratch and ScratchFits ensure.
bool KeepBeforeWrite(CVolumeDevice& device, const UndoScratch& scratch, std::uint64_t target, std::uint64_t count)
{
    if (count == 0 || count > scratch.sectors - 1)
        return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count + 1) * kSectorBytes, 0);
    if (!device.ReadSectors(bytes.data() + kSectorBytes, target, count))
        return false;
    ByteWriter w(bytes.data(), kSectorBytes);
    w.bytesAt(0, kScratchMagic, sizeof kScratchMagic);
    w.u64(kTarget, target);
    w.u64(kCount, count);
    w.u64(kOldSum, Crc64Of(bytes.data() + kSectorBytes, static_cast<std::size_t>(count) * kSectorBytes));
    // Comes last, because it covers the magic and the three fields set above.
    w.u64(kHeadSum, Crc64Of(bytes.data(), kHeadSum));
    CheckEncoded(w, "the undo's scratch");
    // The flush is part of success: the old bytes must have reached the disk before the target is
    // overwritten.
    return device.WriteSectors(bytes.data(), scratch.start, count + 1) && device.Flush();
}

// A piece whose own write was cut short fails one of the two sums and counts as none.
std::optional<KeptPiece> ReadKeptPiece(CVolumeDevice& device, const UndoScratch& scratch)
{
    std::uint8_t head[kSectorBytes];
    if (scratch.sectors < 2 || scratch.sectors > kMaxScratchSectors || !device.ReadSectors(head, scratch.start, 1) ||
        std::memcmp(head, kScratchMagic, sizeof kScratchMagic) != 0)
        return std::nullopt;
    const ByteView v(head, kSectorBytes);
    if (v.u64(kHeadSum) != Crc64Of(head, kHeadSum))
        return std::nullopt;
    KeptPiece kept {v.u64(kTarget), v.u64(kCount), {}};
    // Checked before the resize, so the buffer never exceeds the scratch.
    if (kept.count == 0 || kept.count > scratch.sectors - 1)
        return std::nullopt;
    kept.old.resize(static_cast<std::size_t>(kept.count) * kSectorBytes);
    if (!device.ReadSectors(kept.old.data(), scratch.start + 1, kept.count) ||
        Crc64Of(kept.old.data(), kept.old.size()) != v.u64(kOldSum))
        return std::nullopt;
    return kept;
}

// The pointer leads into `kept` and is valid only as long as that lives. Null when the piece does
// not cover the sector.
const std::uint8_t* KeptOldBytes(const std::optional<KeptPiece>& kept, std::uint64_t sector)
{
    if (!kept || sector < kept->target || sector - kept->target >= kept->count)
        return nullptr;
    return kept->old.data() + (sector - kept->target) * kSectorBytes;
}

// Reads what the undo puts into one sector: a moved run's present place, or else the payload.
// False when the undo does not write that sector or the read fails.
bool UndoBytesOf(CVolumeDevice& device, const LoadedUndo& undo, std::uint64_t sector, std::uint8_t* into)
{
    for (const MovedRun& m : undo.tables.moved) {
        if (sector >= m.from && sector - m.from < m.count)
            return device.ReadSectors(into, m.to + (sector - m.from), 1);
    }
    // Saved data lies in table order without gaps. If it begins at payload sector 2 and the
    // extents are 0+16 and 500+4, sector 502 is payload sector 2 + 16 + 2 = 20.
    std::uint64_t logical = undo.tables.DataStart() / kSectorBytes;
    for (const SavedExtent& e : undo.tables.saved) {
        if (sector >= e.target && sector - e.target < e.count)
            return ReadPayloadSectors(device, undo.header.runs, logical + (sector - e.target), 1, into);
        logical += e.count;
    }
    return false;
}

// True only if sector 0 equals neither its old nor its restored bytes but is a mix of both;
// whatever cannot be read or verified gives false.
bool BootSectorTornByUndo(CVolumeDevice& device, const UndoMark& mark)
{
    if (!mark.scratch)
        return false;
    try {
        const LoadedUndo undo = LoadUndoFromMark(device, mark);
        if (!ScratchFits(undo, *mark.scratch, device.GetSectorCount()))
            return false;
        const std::optional<KeptPiece> kept = ReadKeptPiece(device, *mark.scratch);
        // Null unless the kept piece covers sector 0; the test below then stops before reading
        // anything.
        const std::uint8_t* old = KeptOldBytes(kept, 0);
        std::uint8_t sector[kSectorBytes], fresh[kSectorBytes];
        // Torn for certain, over a boot record of this volume: a disk's partition table is
        // never taken for one.
        return old && device.ReadSectors(sector, 0, 1) && UndoBytesOf(device, undo, 0, fresh) &&
               std::memcmp(sector, old, kSectorBytes) != 0 && std::memcmp(sector, fresh, kSectorBytes) != 0 &&
               MarkFitsVolume(std::span<const std::uint8_t, kSectorBytes>(old, kSectorBytes), mark.volumeSectors) &&
               IsTornMix(sector, old, fresh, kSectorBytes);
    } catch (const SimpleException&) {
        // An undo file that fails to load proves nothing about the sector, so the failure is not
        // passed on.
        return false;
    }
}
