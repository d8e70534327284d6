/*
 * Decides whether an undo may start or go on, by reading the volume and comparing it with what the
 * undo file recorded. Every sector in front of cluster 3 first gets a mark that says how it
 * relates to the undo's own writes; a second pass then holds the sectors that are not yet restored
 * to the FAT32 checksums. The folders further on and the NTFS metadata follow. The first mismatch
 * throws, and the volume listing gets that same message as text.
 */
#include "convert/undo/undo_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "convert/undo/undo.h"
#include "convert/undo/undo_scratch.h"
#include "convert/write/torn_write.h"
#include "convert/write/journal.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/boot_record.h"
#include "log/log.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// Reads go through buffers of this many sectors, so memory stays bounded however long a run is.
constexpr std::uint32_t kPieceSectors = 2048;

// kTorn: part what the sector held before the undo's write (kept in the scratch), part what
// the undo brings, split at a byte: a write the cut tore.
enum Target : std::uint8_t { kNotWritten, kOther, kRestored, kTorn };

[[noreturn]] void RefuseUsed(const char* what, std::uint64_t sector)
{
    // The reason and the sector go to the log only; the user gets the general text.
    LogError("undo: %s at sector %llu: the volume was used after the conversion or the cut",
             what, static_cast<unsigned long long>(sector));
    ThrowFailure(kUndoUsedText);
}

void ReadOrThrow(CVolumeDevice& device, std::uint8_t* into, std::uint64_t sector, std::uint64_t count)
{
    if (!device.ReadSectors(into, sector, count))
        ThrowReadFailure(device, sector, " Nothing was written.");
}

// Marks each sector of [target, target + count) the undo writes: whether it holds already what
// the undo brings, which `source(into, first, n)` gives.
template <class Source>
void MarkTargets(CVolumeDevice& device, std::uint64_t target, std::uint64_t count, Source&& source,
                 const std::optional<KeptPiece>& kept, std::vector<std::uint8_t>& marks)
{
    std::vector<std::uint8_t> got(std::size_t {kPieceSectors} * kSectorBytes), want(got.size());
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t n = std::min<std::uint64_t>(kPieceSectors, count - done);
        ReadOrThrow(device, got.data(), target + done, n);
        if (!source(want.data(), done, n))
            ThrowFailure("The undo file or the moved data cannot be read: " + device.LastErrorText() +
                         ". Nothing was written.");
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t s = target + done + i;
            // The marks cover only the front of the volume; a target behind it has no entry to
            // set.
            if (s >= marks.size())
                continue;
            const std::uint8_t* sector = got.data() + i * kSectorBytes;
            const std::uint8_t* fresh = want.data() + i * kSectorBytes;
            const bool same = std::memcmp(sector, fresh, kSectorBytes) == 0;
            const std::uint8_t* old = KeptOldBytes(kept, s);
            // A sector equal to its old bytes is not torn: the write never reached it, so it stays
            // kOther and must still pass as FAT32's. Torn means that it differs from both versions
            // yet is made of them, say 100 bytes of one and the rest of the other.
            const bool torn = !same && old && std::memcmp(sector, old, kSectorBytes) != 0 &&
                              IsTornMix(sector, old, fresh, kSectorBytes);
            if (torn)
                LogWarning("undo: sector %llu holds a torn write: part what it held, part the undo's",
                           static_cast<unsigned long long>(s));
            // kOther sticks: when two targets cover one sector, a match with the second does not
            // hide the mismatch with the first.
            if (marks[s] != kOther)
                marks[s] = same ? kRestored : torn ? kTorn : kOther;
        }
        done += n;
    }
}

// A sector of the boot area the undo writes that holds neither: FAT32's boot record or FSInfo
// (or their copies) as a system that mounts the volume may note its state in them.
bool FatBootSector(const std::uint8_t* sector, const UndoHeader& header)
{
    // FSInfo is known by its two signatures alone, so changed free-space counts do not matter.
    ByteView v(sector, kSectorBytes);
    if (v.u32(kFsInfoLeadSig) == kFsInfoLeadValue && v.u32(kFsInfoStructSig) == kFsInfoStructValue)
        return true;
    // A boot record must still describe this very volume: size, cluster size and start of the
    // data. Other fields are not compared. The sector's number plays no part, so copies pass by
    // the same test.
    const BootGeometry g = ReadBootGeometry(std::span<const std::uint8_t, kSectorBytes>(sector, kSectorBytes));
    return g.type == FatType::kFat32 && g.bytesPerSector == kSectorBytes && g.totalSectors == header.volumeSectors &&
           g.sectorsPerCluster * kSectorBytes == header.clusterBytes && g.FirstDataSector() == header.firstDataSector;
}

}  // namespace

// Both callers run CheckUndoTables first. Returns quietly when the volume is as the conversion, or
// a cut undo, left it; otherwise throws. Writes nothing, so it can be repeated.
void CheckUndoStillApplies(CVolumeDevice& device, const LoadedUndo& undo)
{
    const UndoHeader& h = undo.header;
    const UndoTables& t = undo.tables;
    const std::uint64_t spc = h.clusterBytes / kSectorBytes;
    const std::uint64_t fatSize = t.fatSectorSums.size();
    // The indexing below rests on these equations. With 4096-byte clusters (8 sectors), 32
    // reserved sectors and two FATs of 1000, the data must start at 2032 and the front ends at
    // 2040. They also keep the division by fatSize from meeting zero: with an empty FAT, no sector
    // lies between the reserved ones and the data.
    if (spc == 0 || t.fatCount == 0 || t.fatCount > 2 || t.rootSectorSums.size() != spc ||
        std::uint64_t {t.reservedSectors} + t.fatCount * fatSize != h.firstDataSector ||
        h.firstDataSector + spc > device.GetSectorCount()) {
        LogError("undo: the undo file's tables do not describe the FAT32 volume's front");
        ThrowFailure(kUndoDamagedText);
    }
    // Everything in front of cluster 3, the only place the undo writes.
    const std::uint64_t front = h.firstDataSector + spc;

    // Sectors that no restore targets keep kNotWritten, and in the FATs and the root cluster are
    // held to their checksums like kOther ones.
    std::vector<std::uint8_t> marks(static_cast<std::size_t>(front), kNotWritten);
    // What the last piece written held before (an undo cut short keeps it in its scratch).
    std::optional<KeptPiece> kept;
    // Without a scratch that fits, nothing is kept and no sector can count as torn; a half-written
    // one is then refused unless it passes as FAT32's.
    if (undo.scratch && ScratchFits(undo, *undo.scratch, device.GetSectorCount()))
        kept = ReadKeptPiece(device, *undo.scratch);
    for (const MovedRun& m : t.moved) {
        MarkTargets(device, m.from, m.count,
                    [&](std::uint8_t* into, std::uint64_t first, std::uint64_t n) {
                        return device.ReadSectors(into, m.to + first, n);
                    },
                    kept, marks);
    }
    // The saved sectors lie back to back in the payload, in the order of the extents: if the first
    // starts at logical sector 4 and has 10, the second starts at 14.
    std::uint64_t logical = t.DataStart() / kSectorBytes;
    for (const SavedExtent& e : t.saved) {
        const std::uint64_t at = logical;
        MarkTargets(device, e.target, e.count,
                    [&](std::uint8_t* into, std::uint64_t first, std::uint64_t n) {
                        return ReadPayloadSectors(device, h.runs, at + first, n, into);
                    },
                    kept, marks);
        logical += e.count;
    }

    std::vector<std::uint8_t> piece(std::size_t {kPieceSectors} * kSectorBytes);
    // This pass needs the marks complete, since a sector already restored no longer matches
    // FAT32's checksums and would be taken for a later change.
    for (std::uint64_t first = 0; first < front; first += kPieceSectors) {
        const std::uint64_t n = std::min<std::uint64_t>(kPieceSectors, front - first);
        ReadOrThrow(device, piece.data(), first, n);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t s = first + i;
            const std::uint8_t* sector = piece.data() + i * kSectorBytes;
            // The mark's own sector holds the mark while the undo is under way.
            if (marks[s] == kRestored || marks[s] == kTorn || s == kJournalMarkSector)
                continue;
            if (s >= h.firstDataSector) {
                if (DirectorySumOf(sector, kSectorBytes) != t.rootSectorSums[s - h.firstDataSector])
                    RefuseUsed("the root folder's first cluster changed", s);
            } else if (s >= t.reservedSectors) {
                // Both FAT copies share one list of sums: with 32 reserved sectors and FATs of
                // 1000, sector 1037 is the second copy's sector 5.
                const std::uint64_t index = (s - t.reservedSectors) % fatSize;
                if (FatSectorSum(sector, index == 0) != t.fatSectorSums[index])
                    RefuseUsed("the FAT changed", s);
            } else if (marks[s] == kOther && !FatBootSector(sector, h)) {
                RefuseUsed("the boot area holds neither FAT32's nor NTFS's sector", s);
            }
        }
    }

    // The folders FAT32 keeps further on: the undo never writes them.
    std::vector<std::uint8_t> cluster(static_cast<std::size_t>(spc) * kSectorBytes);
    for (const DirectorySum& d : t.directories) {
        // The root's first cluster was judged sector by sector above; a sum over the whole cluster
        // would refuse an undo that had restored part of it.
        if (d.cluster == kFirstDataCluster)
            continue;
        // For a cluster below 2 the subtraction wraps, but the test that follows throws before the
        // result is used. Cluster 5, with data at 2032 and 8 sectors per cluster, gives sector
        // 2056.
        const std::uint64_t sector = h.firstDataSector + std::uint64_t {d.cluster - kFirstDataCluster} * spc;
        if (d.cluster < kFirstDataCluster || sector + spc > device.GetSectorCount())
            ThrowFailure(kUndoDamagedText);
        ReadOrThrow(device, cluster.data(), sector, spc);
        if (DirectorySumOf(cluster.data(), cluster.size()) != d.sum)
            RefuseUsed("a folder changed", sector);
    }
    // The front goes along as a range because the undo itself rewrites it.
    if (const std::optional<StatePiece> changed = FirstChangedPiece(device, t.state, {{0, front}}))
        RefuseUsed("the NTFS metadata changed", changed->start);
}

std::string DescribeInterruptedUndo(CVolumeDevice& device)
{
    // The same load and checks, in the same order, as a resumed undo makes, so the text shown here
    // agrees with what that run would meet. A refusal arrives as a SimpleException and becomes the
    // answer.
    try {
        const std::optional<UndoMark> mark = ReadUndoMark(device);
        if (!mark)
            return {};
        const LoadedUndo undo = LoadUndoFromMark(device, *mark);
        CheckUndoTables(undo, device.GetSectorCount());
        CheckUndoStillApplies(device, undo);
        return kUndoWaitingText;
    } catch (const SimpleException& e) {
        return e.message;
    }
}
