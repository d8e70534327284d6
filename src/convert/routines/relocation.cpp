#include "convert/routines/relocation.h"

#include <algorithm>
#include <vector>

#include "convert/write/commit.h"
#include "convert/write/dir_writer.h"
#include "convert/write/journal.h"
#include "convert/routines/relocation_chains.h"
#include "convert/routines/relocation_hold.h"
#include "convert/routines/relocation_place.h"
#include "convert/routines/relocation_plan.h"
#include "convert/routines/relocation_sources.h"
#include "convert/routines/relocation_stale.h"
#include "convert/write/resident_data.h"
#include "device/volume_device.h"
#include "fat/fat_table.h"
#include "log/log.h"
#include "platform/encoded.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// Whether every write before the commit fits in FAT clusters NTFS does not use: each group
// that moves, and each of `others` (link copies, resident data, directories, spares) but the
// root's first cluster, needs one. Packing cannot help here, since the clusters it frees stay
// held. When they fit, the NTFS clusters stay held for the writes; otherwise the conversion
// writes wherever there is room, as it must.
bool FitsBeforeCommit(const std::vector<RelocFile>& files, NBitmap& bitmap, const NtfsClusterMap& ntfsUse,
                      std::uint64_t others, ConversionPlan& plan)
{
    HoldNtfsClusters(bitmap, ntfsUse);
    const std::uint64_t writes = CountMisplacedGroups(files, bitmap) + (others > 0 ? others - 1 : 0);
    const std::uint64_t room = CountSafeGroups(bitmap);
    plan.writesBeforeCommit = writes;
    plan.roomBeforeCommit = room;
    if (writes <= room)
        return true;
    ReleaseNtfsClusters(bitmap);
    return false;
}

}  // namespace

RelocationRoutine::RelocationRoutine(BootRecord& boot_, std::uint64_t sectorCount_, FILE_ITEM* root_, CVolumeDevice& device_,
                                     const std::optional<VolumeLabel>& label_, const NtfsGeometry& volume_,
                                     const NtfsClusterMap* ntfsUse_)
    : boot(boot_), sectorCount(sectorCount_), root(root_), device(device_), label(label_), volume(volume_), ntfsUse(ntfsUse_)
{
}

RelocationRoutine::~RelocationRoutine() = default;

std::span<const std::uint32_t> RelocationRoutine::Table()
{
    return bitmap->Table();
}

// Finds where the data lies and on which offset from the grid most of it lies, and lays the
// grid there, so that the data there stays where it is.
void RelocationRoutine::LayGrid()
{
    const BootGeometry geometry = ReadBootGeometry(boot);
    ntfsSpc = volume.sectorSize == 0 ? 0 : volume.clusterSize / volume.sectorSize;
    if (ntfsSpc == 0 || geometry.sectorsPerCluster % ntfsSpc != 0 || geometry.sectorsPerCluster / ntfsSpc < 2) {
        LogError("relocation: %u sectors per FAT cluster over %u per NTFS cluster", geometry.sectorsPerCluster, ntfsSpc);
        ThrowFailure("The FAT32 cluster size does not fit the NTFS cluster size; nothing was written.");
    }
    ratio = geometry.sectorsPerCluster / ntfsSpc;
    UsedClusters used(volume);
    files = CollectFiles(root, used.Count(), planWalk);
    histogram.assign(ratio, 0);
    MarkFileClusters(files, used, ratio, histogram);
    best = ChooseGridOffset(histogram);

    ByteView view(boot.data(), boot.size());
    if (BuildBootRecord(geometry.sectorsPerCluster, static_cast<std::uint32_t>(sectorCount),
                        view.u16(kBootSectorsPerTrack), view.u16(kBootHeads),
                        static_cast<std::uint16_t>(geometry.bytesPerSector), ntfsSpc * best, boot) != BootLayout::Accepted)
        ThrowFailure("FAT32 cannot describe this volume with its data kept in place; nothing was written.");
    bitmap = std::make_unique<NBitmap>(device, volume, GridOf(boot, ntfsSpc), std::move(used));
    bitmap->Reserve(bitmap->DataStart());  // FAT cluster 2 waits for the root directory
}

ConversionPlan RelocationRoutine::Plan()
{
    LayGrid();
    // Room: every group, link copy, directory and resident file needs a FAT cluster.
    std::uint64_t outside = 0;
    const std::uint32_t fatBytes = volume.clusterSize * ratio;
    const std::uint64_t data = CountDataClusters(files, *bitmap, outside);
    const std::uint64_t copies = CountLinkCopyClusters(files, ratio);
    const std::uint64_t dirs = CountDirClusters(root, fatBytes, true, label.has_value());
    const std::uint64_t resident = CountResidentClusters(root, fatBytes, planWalk);
    const std::uint64_t siblings = CountSiblingLists(root, planWalk);
    const std::uint64_t clusters = ReadBootGeometry(boot).ClusterCount();
    // FAT clusters that reach past the NTFS volume's last cluster can never be handed out.
    const std::uint64_t usable = std::min<std::uint64_t>(
        clusters, bitmap->BitCount() > bitmap->DataStart() ? (bitmap->BitCount() - bitmap->DataStart()) / ratio : 0);
    others = copies + resident + dirs + siblings;

    // Data that will move: what lies outside the area or off the chosen offset.
    std::uint64_t marked = 0;
    for (std::uint64_t count : histogram)
        marked += count;
    const std::uint64_t moving = outside + marked - histogram[best];
    ConversionPlan plan;
    plan.clusterBytes = fatBytes;
    plan.clustersToMove = (moving + ratio - 1) / ratio + copies;
    plan.need = data + siblings + dirs + resident;
    plan.freeClusters = usable;
    plan.totalClusters = clusters;
    plan.usedAfter = plan.need;
    const std::uint64_t stale = CountStaleSectorsInPlace(files, *bitmap);
    if (stale > 0)
        LogInfo("%llu sectors past files' valid data length are written as zeros in place",
                static_cast<unsigned long long>(stale));
    plan.sectorsToWrite =
        moving * ntfsSpc + std::uint64_t {fatBytes / kSectorBytes} * (dirs + resident + copies) + stale;
    return plan;
}

void RelocationRoutine::PlanSafety(ConversionPlan& plan)
{
    plan.writesBeforeCommit = plan.need > 0 ? plan.need - 1 : 0;  // with NTFS's map unknown, none is safe
    plan.interruptible = ntfsUse && FitsBeforeCommit(files, *bitmap, *ntfsUse, others, plan);
    // The root's first cluster is all the commit holds back once NTFS's clusters are held.
    const std::uint64_t spare = plan.interruptible ? plan.roomBeforeCommit - plan.writesBeforeCommit : 0;
    plan.journal = plan.interruptible && spare * (plan.clusterBytes / kSectorBytes) >= JournalSectorsNeeded(ReadBootGeometry(boot), 2);
}

StagedFat& RelocationRoutine::Write()
{
    {
        // The disk reads the next moves' data while this one is written.
        ReadAhead ahead(device, MoveSources(files, *bitmap));
        RelocateAll(files, *bitmap);
    }
    {
        ReadAhead ahead(device, LinkCopySources(files, *bitmap));
        CopyLinkedData(files, *bitmap);
    }
    // While each file's attribute still holds the runs NTFS has: only what did not move.
    ZeroStaleInPlace(files, *bitmap);
    StoreRuns(files);
    // Moves free clusters behind the search cursor: look for room from the front again.
    bitmap->ResetCursor();
    WriteResidentData(root, *bitmap);
    bitmap->ResetCursor();
    // The root directory is written first and takes FAT cluster 2, which waits for the commit
    // like every directory cluster NTFS may still use.
    bitmap->Unreserve();
    bitmap->Release(bitmap->DataStart(), ratio);
    directories = std::make_unique<StagedFat>(*bitmap, [this](std::uint32_t c) {
        return c == kFirstDataCluster || !ntfsUse || OverlapsNtfs(*bitmap, *ntfsUse, c);
    });
    const std::uint32_t rootCluster = WriteDirectory(root, *directories, nullptr, nullptr, label);
    ByteWriter record(boot.data(), boot.size());
    record.u32(kBootRootCluster, rootCluster);
    CheckEncoded(record, "the boot record's root cluster");
    ReleaseNtfsClusters(*bitmap);
    return *directories;
}

void RelocationRoutine::CompleteTable()
{
    BuildFatChains(files, *bitmap);
}

bool ConvertWithRelocation(BootRecord& boot, std::uint64_t sectorCount, FILE_ITEM* root, CVolumeDevice& device,
                           const std::optional<VolumeLabel>& label, IProgressInfor* sink,
                           const NtfsGeometry& volume, const WriteGate& gate, const NtfsClusterMap* ntfsUse,
                           CommitSafety* safety)
{
    RelocationRoutine routine(boot, sectorCount, root, device, label, volume, ntfsUse);
    RunContext context(sink);
    ConversionRun run {device, context, label, gate, safety, {}, {}};
    return RunConversion(routine, run);
}
