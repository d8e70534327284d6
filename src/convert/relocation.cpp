#include "convert/relocation.h"

#include <algorithm>
#include <vector>

#include "convert/commit.h"
#include "convert/dir_writer.h"
#include "convert/journal.h"
#include "convert/relocation_chains.h"
#include "convert/relocation_hold.h"
#include "convert/relocation_place.h"
#include "convert/relocation_plan.h"
#include "convert/resident_data.h"
#include "device/volume_device.h"
#include "fat/fat_table.h"
#include "log/log.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// Whether every write before the commit fits in FAT clusters NTFS does not use: each group
// that moves, and each of `others` (link copies, resident data, directories, spares) but the
// root's first cluster, needs one. Packing cannot help here, since the clusters it frees stay
// held. When they fit, the NTFS clusters stay held for the writes; otherwise the conversion
// writes wherever there is room, as it must.
bool FitsBeforeCommit(const std::vector<RelocFile>& files, NBitmap& bitmap, const NtfsClusterMap& ntfsUse,
                      std::uint64_t others, std::uint64_t* spare)
{
    HoldNtfsClusters(bitmap, ntfsUse);
    const std::uint64_t writes = CountMisplacedGroups(files, bitmap) + (others > 0 ? others - 1 : 0);
    const std::uint64_t room = CountSafeGroups(bitmap);
    if (writes <= room) {
        *spare = room - writes;
        return true;
    }
    LogWarning("not interruptible: %llu FAT clusters to write before the commit, %llu free in NTFS as well",
               static_cast<unsigned long long>(writes), static_cast<unsigned long long>(room));
    ReleaseNtfsClusters(bitmap);
    return false;
}

}  // namespace

bool ConvertWithRelocation(BootRecord& boot, std::uint64_t sectorCount, FILE_ITEM* root, CVolumeDevice& device,
                           const std::optional<VolumeLabel>& label, ProgressInforAssist& progress,
                           const NtfsGeometry& volume, const WriteGate& gate, const NtfsClusterMap* ntfsUse,
                           CommitSafety* safety)
{
    progress.AdvanceTo(0.38f, "Start to Calculate converting space...");
    BootGeometry geometry = ReadBootGeometry(boot);
    const std::uint32_t ntfsSpc = volume.sectorSize == 0 ? 0 : volume.clusterSize / volume.sectorSize;
    if (ntfsSpc == 0 || geometry.sectorsPerCluster % ntfsSpc != 0 || geometry.sectorsPerCluster / ntfsSpc < 2) {
        LogError("relocation: %u sectors per FAT cluster over %u per NTFS cluster", geometry.sectorsPerCluster, ntfsSpc);
        ThrowFailure("The FAT32 cluster size does not fit the NTFS cluster size; nothing was written.");
    }
    const std::uint32_t ratio = geometry.sectorsPerCluster / ntfsSpc;
    NBitmap bitmap(device, volume, ratio);

    // Which data lies where, and on which offset from the grid most of it lies.
    std::vector<RelocFile> files = CollectFiles(root, bitmap.bitCount);
    std::vector<std::uint64_t> histogram(ratio, 0);
    MarkFileClusters(files, bitmap, histogram);
    const std::uint32_t best = ChooseGridOffset(histogram);

    // Lay the grid on that offset, so that the data there stays where it is.
    ByteView record(boot.data(), boot.size());
    if (BuildBootRecord(geometry.sectorsPerCluster, static_cast<std::uint32_t>(sectorCount),
                        record.u16(kBootSectorsPerTrack), record.u16(kBootHeads),
                        static_cast<std::uint16_t>(geometry.bytesPerSector), ntfsSpc * best, boot) != BootLayout::Accepted)
        ThrowFailure("FAT32 cannot describe this volume with its data kept in place; nothing was written.");
    geometry = ReadBootGeometry(boot);
    bitmap.dataStart = geometry.FirstDataSector() / ntfsSpc;
    bitmap.lastCluster = geometry.totalSectors / ntfsSpc - 1;
    bitmap.cursor = bitmap.dataStart;
    bitmap.fatTable = MakeEmptyFatTable(boot);
    bitmap.reservedStart = bitmap.dataStart;  // FAT cluster 2 waits for the root directory

    // Room: every group, link copy, directory and resident file needs a FAT cluster.
    std::uint64_t outside = 0;
    const std::uint32_t fatBytes = volume.clusterSize * ratio;
    const std::uint64_t data = CountDataClusters(files, bitmap, outside);
    const std::uint64_t copies = CountLinkCopyClusters(files, ratio);
    const std::uint64_t dirs = CountDirClusters(root, fatBytes, true, label.has_value());
    const std::uint64_t resident = CountResidentClusters(root, fatBytes);
    const std::uint64_t clusters = geometry.ClusterCount();
    // FAT clusters that reach past the NTFS volume's last cluster can never be handed out.
    const std::uint64_t usable =
        std::min<std::uint64_t>(clusters, bitmap.bitCount > bitmap.dataStart ? (bitmap.bitCount - bitmap.dataStart) / ratio : 0);
    const std::uint64_t need = data + CountSiblingLists(root) + dirs + resident;
    if (need > usable) {
        LogError("The free space that convert to fat too few. %lld, %lld", static_cast<long long>(usable),
                 static_cast<long long>(need));
        ThrowFailure("The free space that convert to fat is too few.");
    }

    // Data that will move: what lies outside the area or off the chosen offset.
    std::uint64_t marked = 0;
    for (std::uint64_t count : histogram)
        marked += count;
    const std::uint64_t moving = outside + marked - histogram[best];
    ConversionPlan plan;
    plan.clusterBytes = fatBytes;
    plan.clustersToMove = (moving + ratio - 1) / ratio + copies;
    plan.need = need;
    plan.freeClusters = usable;
    plan.totalClusters = clusters;
    plan.usedAfter = need;
    std::uint64_t spare = 0;
    plan.interruptible = ntfsUse && FitsBeforeCommit(files, bitmap, *ntfsUse, copies + resident + dirs + CountSiblingLists(root), &spare);
    // The root's first cluster is all the commit holds back once NTFS's clusters are held.
    plan.journal = plan.interruptible && spare * (fatBytes / kSectorBytes) >= JournalSectorsNeeded(geometry, 2);
    if (gate && !gate(plan))
        return false;

    // Nothing has been written up to here.
    progress.AdvanceTo(0.4f, "Is converting NTFS to FAT32...");
    progress.span = 0.5f;
    const std::uint64_t fatSpc = fatBytes / kSectorBytes;
    device.StartCounting(&progress, static_cast<std::int64_t>(moving * ntfsSpc + fatSpc * (dirs + resident + copies)), CountMode::kWrites);

    RelocateAll(files, bitmap);
    CopyLinkedData(files, bitmap);
    StoreRuns(files);
    // Moves free clusters behind the search cursor: look for room from the front again.
    bitmap.cursor = bitmap.dataStart;
    WriteResidentData(root, bitmap);
    bitmap.cursor = bitmap.dataStart;
    // The root directory is written first and takes FAT cluster 2, which waits for the commit
    // like every directory cluster NTFS may still use.
    bitmap.reservedStart = NBitmap::kNoReserved;
    bitmap.Release(bitmap.dataStart, ratio);
    StagedFat directories(bitmap, [&](std::uint32_t c) {
        return c == kFirstDataCluster || !ntfsUse || OverlapsNtfs(bitmap, *ntfsUse, c);
    });
    const std::uint32_t rootCluster = WriteDirectory(root, directories, nullptr, nullptr, label);
    ByteWriter(boot.data(), boot.size()).u32(kBootRootCluster, rootCluster);
    ReleaseNtfsClusters(bitmap);

    device.StopCounting();
    progress.EndPhase();
    BuildFatChains(files, bitmap);

    progress.AdvanceTo(0.97f, "Process the Fat Table in the FAT32.");
    if (label)
        SetBootRecordLabel(boot, *label);
    progress.span = 0.03f;  // the commit's flushes, FAT writes and read-back move the bar to the end
    CommitFat32(device, boot, bitmap.fatTable, directories, safety, &progress);
    return true;
}
