// Deleting the undo file: the FAT32 volume gets its room, and can no longer go back to NTFS.
// The order keeps a cut harmless: the directory entry goes first (a cut after it leaves lost
// clusters that fsck.fat gives back, never a file pointing at free clusters), then the chain in
// each FAT, then the free count in FSInfo.
#include "convert/undo/undo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "convert/write/journal.h"
#include "convert/undo/undo_format.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/boot_record.h"
#include "fat/chain_sharing.h"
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

// Writes the sectors in order, flushing after each group, then reads them back.
void WriteAll(CVolumeDevice& device, const std::map<std::uint64_t, Sector>& sectors)
{
    for (const auto& [at, bytes] : sectors) {
        if (!device.WriteSectors(bytes.data(), at, 1))
            ThrowFailure("Writing sector " + std::to_string(at) + " failed: " + device.LastErrorText() +
                 ". Check the volume with fsck.fat.");
    }
    if (!device.Flush())
        ThrowFailure("Flushing the volume failed: " + device.LastErrorText() + ". Check the volume with fsck.fat.");
    for (const auto& [at, bytes] : sectors) {
        Sector back {};
        if (!device.ReadBackSectors(back.data(), at, 1) || back != bytes)
            ThrowFailure("Sector " + std::to_string(at) + " did not read back as written. Check the volume with fsck.fat.");
    }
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
    if (ReadUndoMark(device))
        ThrowFailure(kUndoWaitingText);
    if (ReadJournalMark(device))
        ThrowFailure(kInterruptedWaitingText);
    const std::optional<RootFile> file = FindRootFile(device, kUndoShortName);
    if (!file)
        ThrowFailure(kNoUndoFileText);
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

    Sector entry = Read(device, file->entrySector);
    entry[file->entryOffset] = kDirDeletedMarker;
    WriteAll(device, {{file->entrySector, entry}});
    WriteAll(device, *fats);

    std::map<std::uint64_t, Sector> infos;
    for (const std::uint64_t at : FsInfoSectors(g)) {
        Sector info = Read(device, at);
        if (AddFreeClusters(info, clusters, g.ClusterCount()))
            infos.emplace(at, info);
    }
    if (!infos.empty())
        WriteAll(device, infos);
    LogInfo("the undo file was dropped: %llu clusters free again", static_cast<unsigned long long>(clusters));
    return clusters * cb;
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
