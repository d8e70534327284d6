// Deleting the undo file: the FAT32 volume gets its room, and can no longer go back to NTFS.
// What it writes (the directory entry, the chain in each FAT, the free count in FSInfo) goes
// first into a record in free clusters, named by a mark in sector 15 (undo_drop_record.h), and
// only then onto the volume: a cut anywhere leaves either the volume as it was or the mark, and
// the next drop-undo writes the same sectors again from the record.
#include "convert/undo/undo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "convert/write/journal.h"
#include "convert/write/journal_layout.h"
#include "convert/undo/undo_drop_record.h"
#include "convert/undo/undo_format.h"
#include "convert/undo/undo_load.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/boot_record.h"
#include "fat/chain_sharing.h"
#include "fat/fat_entry_codec.h"
#include "fat/fs_info.h"
#include "fat/root_file.h"
#include "log/log.h"

using namespace fat32;

namespace {

constexpr const char* kNothingChanged = " Nothing was changed.";

using Sector = std::array<std::uint8_t, kSectorBytes>;

Sector Read(CVolumeDevice& device, std::uint64_t sector)
{
    Sector bytes {};
    if (!device.ReadSectors(bytes.data(), sector, 1))
        ThrowReadFailure(device, sector);
    return bytes;
}

// Runs of `needed` sectors in all, the largest first and at least the record's head long,
// from `candidates` (runs of clusters in the volume's order); empty when they do not hold it.
std::vector<JournalRun> ChooseRuns(std::vector<JournalRun> candidates, std::uint64_t needed)
{
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const JournalRun& a, const JournalRun& b) { return a.count > b.count; });
    std::vector<JournalRun> runs;
    std::uint64_t have = 0;
    for (const JournalRun& run : candidates) {
        if (have >= needed || runs.size() == kJournalMaxRuns)
            break;
        runs.push_back({run.start, std::min(run.count, needed - have)});
        have += runs.back().count;
    }
    if (have < needed || runs.empty() || runs[0].count < journal_layout::kHeadSectors)
        return {};
    return runs;
}

// Adds the sectors of `cluster` to the last run, or as a run of their own; false when the
// cluster runs past the volume.
bool AddCluster(std::vector<JournalRun>& runs, const BootGeometry& g, std::uint32_t cluster)
{
    const std::uint64_t sector = g.ClusterSector(cluster);
    if (sector + g.sectorsPerCluster > g.totalSectors)
        return false;
    if (!runs.empty() && runs.back().start + runs.back().count == sector)
        runs.back().count += g.sectorsPerCluster;
    else
        runs.push_back({sector, g.sectorsPerCluster});
    return true;
}

// Where the record of the drop goes: clusters free in every FAT copy, read a piece at a time
// until there is room. A volume too full for it gives the undo file's own clusters past its
// header: the file is being deleted, and a drop cut before its mark still finds the header.
std::vector<JournalRun> PlaceRecord(CVolumeDevice& device, const BootGeometry& g, std::span<const std::uint32_t> chain,
                                    std::uint64_t needed)
{
    constexpr std::uint32_t kPiece = 64;  // FAT sectors a read
    constexpr std::uint64_t kPerSector = kSectorBytes / 4;
    const std::uint64_t last = std::uint64_t {g.ClusterCount()} + 1;
    std::vector<std::vector<std::uint8_t>> copies(g.fatCount, std::vector<std::uint8_t>(std::size_t {kPiece} * kSectorBytes));
    std::vector<JournalRun> free;
    std::uint64_t have = 0, longest = 0;
    for (std::uint64_t first = 0; first < g.fatSize && (have < needed || longest < journal_layout::kHeadSectors);
         first += kPiece) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, g.fatSize - first));
        for (std::uint32_t k = 0; k < g.fatCount; ++k) {
            const std::uint64_t at = g.reservedSectors + std::uint64_t {k} * g.fatSize + first;
            if (!device.ReadSectors(copies[k].data(), at, n))
                ThrowReadFailure(device, at, kNothingChanged);
        }
        for (std::uint64_t i = 0; i < std::uint64_t {n} * kPerSector; ++i) {
            const std::uint64_t cluster = first * kPerSector + i;
            if (cluster < kFirstDataCluster || cluster > last)
                continue;
            bool isFree = true;
            for (const auto& copy : copies)
                isFree = isFree && DecodeFatEntry(std::span<const std::uint8_t>(copy.data(), std::size_t {n} * kSectorBytes),
                                                  FatType::kFat32, i) == kFatFree;
            if (isFree && AddCluster(free, g, static_cast<std::uint32_t>(cluster))) {
                have += g.sectorsPerCluster;
                longest = std::max(longest, free.back().count);
            }
        }
    }
    std::vector<JournalRun> runs = ChooseRuns(free, needed);
    if (!runs.empty())
        return runs;
    std::vector<JournalRun> own;
    for (std::size_t i = 1; i < chain.size(); ++i)
        AddCluster(own, g, chain[i]);
    runs = ChooseRuns(own, needed);
    if (runs.empty())
        ThrowFailure(std::string("The volume has too little room for the record that lets an interrupted deletion of the "
                                 "undo file be finished.") +
                     kNothingChanged);
    LogWarning("no free room for the record of the drop: it goes into the undo file's own clusters");
    return runs;
}

// Only an undo file this program wrote for this very volume is deleted: a file of that name
// that is anything else belongs to the user.
void CheckOurs(CVolumeDevice& device, const BootGeometry& g, std::uint32_t firstCluster)
{
    const std::uint32_t cb = g.sectorsPerCluster * kSectorBytes;
    std::vector<std::uint8_t> head(cb);
    if (!device.ReadSectors(head.data(), g.ClusterSector(firstCluster), g.sectorsPerCluster))
        ThrowReadFailure(device, g.ClusterSector(firstCluster));
    UndoHeader header;
    switch (ParseUndoHeader(head, header)) {
    case HeaderState::Whole:
        if (header.headerBytes == cb && header.clusterBytes == cb && header.firstDataSector == g.FirstDataSector() &&
            header.volumeSectors == g.totalSectors)
            return;
        LogError("the undo file's header names another volume");
        break;
    case HeaderState::Newer:
    case HeaderState::Older:
        return;  // ours, from another version: the file is still only its chain
    case HeaderState::NotOurs:
    case HeaderState::Damaged:
        LogError("NTFSUNDO.BIN does not start with a whole undo file header");
        break;
    }
    ThrowFailure(kUndoForeignText);
}

}  // namespace

std::uint64_t DropUndoFile(CVolumeDevice& device)
{
    // A drop cut short: its record says every sector still to be written.
    if (const std::optional<JournalMark> mark = ReadDropMark(device)) {
        LogInfo("an interrupted drop of the undo file: its record of %llu sectors at sector %llu",
                static_cast<unsigned long long>(mark->sectors), static_cast<unsigned long long>(mark->firstSector));
        const LoadedDrop drop = LoadDropRecord(device, *mark);
        ApplyDropRecord(device, drop);
        LogInfo("the interrupted drop is finished: %llu bytes free again", static_cast<unsigned long long>(drop.freedBytes));
        return drop.freedBytes;
    }
    if (ReadUndoMark(device))
        ThrowFailure(kUndoWaitingText);
    if (ReadJournalMark(device))
        ThrowFailure(kInterruptedWaitingText);
    const std::optional<RootFile> file = FindRootFile(device, kUndoShortName);
    if (!file)
        RefuseNoUndoFile(device);
    const BootGeometry& g = file->geometry;
    const std::uint32_t cb = g.sectorsPerCluster * kSectorBytes;
    const std::uint64_t clusters = (std::uint64_t {file->size} + cb - 1) / cb;
    const std::vector<std::uint32_t> chain = ReadChain(device, file->geometry, file->firstCluster, clusters);
    if (clusters == 0 || chain.size() != clusters)
        ThrowFailure(std::string("The chain of NTFSUNDO.BIN does not match its size: check the volume with fsck.fat first.") +
             kNothingChanged);
    CheckOurs(device, g, chain.front());
    switch (CheckChainUse(device, g, chain, file->entrySector, file->entryOffset)) {
    case ChainUse::Alone:
        break;
    case ChainUse::Shared:
        LogError("the chain of the undo file is cross-linked with another file or folder");
        ThrowFailure(std::string("NTFSUNDO.BIN shares clusters with another file or folder (a cross-link): deleting it "
                                 "would free that file's data too. Check the volume with fsck.fat first.") +
                     kNothingChanged);
    case ChainUse::Unreadable:
        LogError("the folders of the volume cannot all be followed");
        ThrowFailure(std::string("The folders of this volume cannot all be followed, so whether another file shares "
                                 "clusters with NTFSUNDO.BIN is not known: check the volume with fsck.fat first.") +
                     kNothingChanged);
    }

    // The chain in every FAT copy: each must say the same about the file's clusters.
    const std::optional<FatSectors> fats = FreedChainSectors(device, g, chain);
    if (!fats)
        ThrowFailure(std::string("The FAT copies disagree about NTFSUNDO.BIN: check the volume with fsck.fat first.") +
                     kNothingChanged);

    // The directory entry first, then each FAT copy, then FSInfo, each flushed before the next;
    // the boot record as it is closes them (the record's reader asks for a FAT32 boot record).
    std::vector<DropWrite> writes;
    DropWrite entry {file->entrySector, Read(device, file->entrySector), true};
    entry.bytes[file->entryOffset] = kDirDeletedMarker;
    writes.push_back(entry);
    for (const auto& [at, bytes] : *fats) {
        if (writes.size() > 1 && (at - g.reservedSectors) / g.fatSize != (writes.back().target - g.reservedSectors) / g.fatSize)
            writes.back().flushAfter = true;
        writes.push_back({at, bytes, false});
    }
    writes.back().flushAfter = true;
    for (const std::uint64_t at : FsInfoSectors(g)) {
        DropWrite info {at, Read(device, at), false};
        if (AddFreeClusters(info.bytes, clusters, g.ClusterCount()))
            writes.push_back(info);
    }
    writes.back().flushAfter = true;
    writes.push_back({0, Read(device, 0), true});

    const std::uint64_t freedBytes = clusters * cb;
    WriteDropRecord(device, writes, PlaceRecord(device, g, chain, DropRecordSectors(writes.size())), freedBytes);
    // From here on the drop goes as a later run finishes it: from the record on the medium.
    const std::optional<JournalMark> mark = ReadDropMark(device);
    if (!mark)
        ThrowFailure(std::string("The mark of the deletion cannot be read back. ") + kDropCutText);
    ApplyDropRecord(device, LoadDropRecord(device, *mark));
    LogInfo("the undo file was dropped: %llu clusters free again", static_cast<unsigned long long>(clusters));
    return freedBytes;
}

bool CarriesUndoFile(CVolumeDevice& device)
{
    try {
        const std::optional<RootFile> file = FindRootFile(device, kUndoShortName);
        if (!file || file->firstCluster < kFirstDataCluster || file->firstCluster > file->geometry.ClusterCount() + 1)
            return false;
        const Sector head = Read(device, file->geometry.ClusterSector(file->firstCluster));
        return std::memcmp(head.data(), undo_layout::kHeaderMagic, sizeof undo_layout::kHeaderMagic) == 0;
    } catch (const SimpleException&) {
        return false;
    }
}
