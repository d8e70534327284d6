#include "convert/routines/same_size.h"

#include <algorithm>

#include "convert/write/commit.h"
#include "convert/write/dir_writer.h"
#include "convert/scan/file_data.h"
#include "convert/write/journal.h"
#include "convert/write/resident_data.h"
#include "convert/write/stale_data.h"
#include "convert/undo/undo_keep.h"
#include "device/read_ahead.h"
#include "device/volume_device.h"
#include "fat/boot_record.h"
#include "log/log.h"
#include "ntfs/attr_base.h"

using namespace fat32;

namespace {

constexpr std::int64_t kFirstKept = kFirstKeptCluster;

// Links `count` clusters from `first` on into one chain. Refuses clusters another file's chain
// already holds: two files claiming one cluster means a damaged volume.
void ChainRange(NFat& fat, std::uint32_t first, std::uint32_t count, const FILE_ITEM* node)
{
    if (!fat.LinkRange(first, count))
        RefuseDamagedFile(node);
}

std::uint64_t ChainRuns(NFat& fat, CSList<DataRun_Entry>& runs, const FILE_ITEM* node)
{
    std::uint64_t overlap = 0;
    DataRun_Entry* prev = nullptr;
    for (DataRun_Entry* run : runs) {
        if (run->lcn == kSparseLcn)
            continue;
        std::int64_t b = fat.ToFatCluster(static_cast<std::uint64_t>(run->lcn));
        auto n = static_cast<std::int64_t>(static_cast<std::uint32_t>(run->clusters));
        if (prev) {
            std::int64_t last = fat.ToFatCluster(static_cast<std::uint64_t>(prev->lcn) + prev->clusters - 1);
            if (last >= kFirstKept && b >= kFirstKept)
                fat.SetEntry(static_cast<std::uint32_t>(last), static_cast<std::uint32_t>(b));
        }
        if (b >= kFirstKept) {
            ChainRange(fat, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(n), node);
        } else {
            if (b + n > kFirstKept)
                ChainRange(fat, kFirstKept, static_cast<std::uint32_t>(b + n - kFirstKept), node);
            overlap += static_cast<std::uint64_t>(std::min(b + n, kFirstKept) - b);
        }
        prev = run;
    }
    return overlap;
}

// What of a copy that starts at cluster `vcn` of data whose first `validBytes` NTFS reads as
// they lie is copied; the rest goes as zeros.
std::uint64_t KeptBytes(NFat& fat, std::uint64_t vcn, std::uint64_t validBytes)
{
    const std::uint64_t offset = vcn * fat.GetClusterBytes();
    return validBytes > offset ? validBytes - offset : 0;
}

// Copies every cluster of `runs` (in VCN order) into the chain that starts at `cur`.
void CopyRunsToChain(NFat& fat, std::uint32_t cur, CSList<DataRun_Entry>& runs, std::uint64_t validBytes)
{
    for (DataRun_Entry* run : runs) {
        CopyChainFromVolume(fat, cur, static_cast<std::uint64_t>(run->lcn), static_cast<std::uint32_t>(run->clusters),
                            nullptr, KeptBytes(fat, run->startVcn, validBytes));
        for (std::uint64_t i = 0; i < run->clusters; ++i)
            cur = fat.GetEntry(cur);
    }
}

// Every further name of a file gets its own copy of the data: FAT has no hard links.
std::uint64_t CountLinkCopies(FILE_ITEM* root, std::uint32_t clusterBytes, TreeWalkProgress* walk)
{
    std::uint64_t clusters = 0;
    ForEachNode(
        root,
        [&](FILE_ITEM* node) {
            if (CAttrNonResident* data = node->extraLink ? NonResidentData(node) : nullptr)
                clusters += DataClusters(*data, clusterBytes);
        },
        walk);
    return clusters;
}

// Where CopyLinkedData will read, in the order it reads: the runs of each further name's data.
std::vector<SectorStretch> LinkCopySources(FILE_ITEM* root, NFat& fat)
{
    const std::uint64_t spc = fat.ClusterSectors();
    std::vector<SectorStretch> stretches;
    ForEachNode(root, [&](FILE_ITEM* node) {
        CAttrNonResident* data = node->extraLink ? NonResidentData(node) : nullptr;
        if (!data)
            return;
        for (DataRun_Entry* run : data->runs) {
            if (run->lcn >= 0 && run->clusters > 0)
                stretches.push_back({static_cast<std::uint64_t>(run->lcn) * spc, run->clusters * spc});
        }
    });
    return stretches;
}

void CopyLinkedData(FILE_ITEM* root, NFat& fat)
{
    ForEachNode(root, [&](FILE_ITEM* node) {
        CAttrNonResident* data = node->extraLink ? NonResidentData(node) : nullptr;
        if (!data || data->runs.Empty())
            return;
        auto n = static_cast<std::uint32_t>(DataClusters(*data, fat.GetClusterBytes()));
        std::uint32_t first = fat.FindFreeChain(n);
        const std::uint64_t unreadBefore = fat.ZeroFilledSectors();
        CopyRunsToChain(fat, first, data->runs, ValidDataBytes(*data));
        SetSingleRun(*data, fat, first);
        if (fat.ZeroFilledSectors() != unreadBefore)
            node->zeroFilled = true;
    });
}

bool NtfsFree(NFat& fat, const NtfsClusterMap& ntfsUse, std::uint32_t cluster)
{
    const std::uint32_t spc = fat.ClusterSectors();
    return ntfsUse.SectorsFree(fat.FirstDataSector() + std::uint64_t {cluster - kFirstDataCluster} * spc, spc);
}

// Calls visit(c) once for each FAT cluster c from 3 on that shares a sector with a cluster NTFS
// uses (or that the NTFS bitmap does not cover), in increasing order. It walks the NTFS
// clusters in use rather than every FAT cluster: on a large, nearly empty volume that is a few
// thousand steps instead of tens of millions.
template <class Visit>
void ForEachNtfsUsedFatCluster(NFat& fat, const NtfsClusterMap& ntfsUse, Visit&& visit)
{
    const std::uint64_t spc = std::max<std::uint32_t>(1, fat.ClusterSectors());
    const std::uint64_t nspc = std::max<std::uint32_t>(1, ntfsUse.SectorsPerCluster());
    const std::uint64_t end = fat.LastCluster();
    const std::uint64_t dataSector = fat.FirstDataSector();
    const auto fatCluster = [&](std::uint64_t sector) { return (sector - dataSector) / spc + kFirstDataCluster; };
    std::uint64_t last = 0;  // the last cluster visited
    const auto visitRange = [&](std::uint64_t firstSector, std::uint64_t lastSector) {
        if (lastSector < dataSector)
            return;
        std::uint64_t c = std::max(fatCluster(std::max(firstSector, dataSector)), std::max<std::uint64_t>(last + 1, kFirstDataCluster + 1));
        for (const std::uint64_t to = std::min(fatCluster(lastSector), end); c <= to; ++c) {
            visit(static_cast<std::uint32_t>(c));
            last = c;
        }
    };
    for (std::uint64_t k = ntfsUse.NextInUse(0); k < ntfsUse.Clusters(); k = ntfsUse.NextInUse(k + 1)) {
        visitRange(k * nspc, (k + 1) * nspc - 1);
        if (last >= end)
            return;
    }
    // Past the bitmap every sector counts as used.
    visitRange(ntfsUse.Clusters() * nspc, ~std::uint64_t {0} / 2);
}

std::uint64_t CountNtfsFree(NFat& fat, const NtfsClusterMap& ntfsUse)
{
    std::uint64_t free = fat.CountFree(kFirstDataCluster + 1);
    ForEachNtfsUsedFatCluster(fat, ntfsUse, [&](std::uint32_t c) { free -= fat.IsFree(c) ? 1 : 0; });
    return free;
}

// Holds the free clusters NTFS uses (FAT cluster 2 apart), so that nothing before the commit
// can take them.
void HoldNtfsClusters(NFat& fat, const NtfsClusterMap& ntfsUse)
{
    ForEachNtfsUsedFatCluster(fat, ntfsUse, [&](std::uint32_t c) {
        if (fat.IsFree(c))
            fat.Hold(c);
    });
}

// Where the data of `data` lies that stays where it is: its runs from FAT cluster 3 on.
std::vector<DataStretch> InPlaceStretches(NFat& fat, const CAttrNonResident& data)
{
    const std::uint64_t spc = fat.ClusterSectors();
    const std::uint64_t cb = fat.GetClusterBytes();
    std::vector<DataStretch> stretches;
    for (const DataRun_Entry* run : data.runs) {
        if (run->lcn == kSparseLcn)
            continue;
        const std::int64_t b = fat.ToFatCluster(static_cast<std::uint64_t>(run->lcn));
        const auto n = static_cast<std::int64_t>(static_cast<std::uint32_t>(run->clusters));
        const std::int64_t skip = std::clamp<std::int64_t>(kFirstKept - b, 0, n);
        if (skip == n)
            continue;
        const auto s = static_cast<std::uint64_t>(skip);
        stretches.push_back({(run->startVcn + s) * cb, (static_cast<std::uint64_t>(run->lcn) + s) * spc,
                             (static_cast<std::uint64_t>(n) - s) * spc});
    }
    return stretches;
}

// Calls visit(node, data, stale) for each file whose own data (further names copy it) holds
// bytes past its valid length.
template <class Visit>
void ForEachStaleFile(FILE_ITEM* first, NFat& fat, Visit&& visit)
{
    ForEachNode(first, [&](FILE_ITEM* node) {
        CAttrNonResident* data = node->extraLink ? nullptr : NonResidentData(node);
        if (!data)
            return;
        const StaleRange stale = StaleBytes(*data, fat.GetClusterBytes());
        if (!stale.Empty())
            visit(node, *data, stale);
    });
}

// The sectors of the data that moves out of the way of the FATs, and their clusters.
std::vector<SectorRun> MovingSectors(NFat& fat, const RelocationSet& set, std::uint64_t* clusters)
{
    const std::uint32_t spc = fat.ClusterSectors();
    std::vector<SectorRun> moving;
    *clusters = 0;
    for (const auto& [attribute, node] : set) {
        for (DataRun_Entry* run : attribute->runs) {
            if (run->lcn == kSparseLcn)
                continue;
            const std::int64_t b = fat.ToFatCluster(static_cast<std::uint64_t>(run->lcn));
            const auto n = static_cast<std::int64_t>(static_cast<std::uint32_t>(run->clusters));
            if (b >= kFirstKept)
                continue;
            const auto front = static_cast<std::uint64_t>(std::min(b + n, kFirstKept) - b);
            moving.push_back({static_cast<std::uint64_t>(run->lcn) * spc, front * spc});
            *clusters += front;
        }
    }
    return moving;
}

}  // namespace

std::uint64_t ChainDataRuns(NFat& fat, CSList<DataRun_Entry>& runs)
{
    return ChainRuns(fat, runs, nullptr);
}

std::uint64_t PlanDataChains(FILE_ITEM* first, NFat& fat, RelocationSet& set, TreeWalkProgress* walk)
{
    std::uint64_t total = 0;
    // FAT clusters up to the end of the data area, counted from sector 0.
    std::uint64_t fatClusters = std::uint64_t {fat.ClusterCount()} + fat.FirstDataSector() / fat.ClusterSectors();
    ForEachNode(first, [&](FILE_ITEM* node) {
        CAttrNonResident* data = NonResidentData(node);
        if (!data)
            return;
        // FAT clusters may be smaller than NTFS clusters (never larger here): each NTFS
        // cluster is then a whole number of FAT clusters and its data still stays in place.
        std::uint32_t scale = data->clusterSize / fat.GetClusterBytes();
        PrepareRuns(node, *data, fatClusters / std::max<std::uint32_t>(scale, 1), scale);
        if (node->extraLink)
            return;  // gets a copy of its own, see CopyLinkedData
        std::uint64_t overlap = ChainRuns(fat, data->runs, node);
        if (overlap > 0)
            set.emplace(data, node);
        total += overlap;
    }, walk);
    return total;
}

void CopyChainFromVolume(NFat& fat, std::uint32_t cur, std::uint64_t start, std::uint32_t count,
                         std::vector<MovedRun>* moves, std::uint64_t keepBytes)
{
    std::uint32_t spc = fat.ClusterSectors();
    while (count > 0) {
        // Copy as many clusters at once as the chain keeps consecutive.
        std::uint32_t span = 1;
        while (span < count && fat.GetEntry(cur + span - 1) == cur + span)
            ++span;
        const std::uint32_t to = fat.FirstDataSector() / spc + cur - kFirstDataCluster;
        const std::uint64_t keep = std::min<std::uint64_t>(keepBytes, std::uint64_t {span} * fat.GetClusterBytes());
        fat.CopyClusters(static_cast<std::uint32_t>(start), to, span, keep);
        keepBytes -= keep;
        if (moves)
            moves->push_back({start * spc, std::uint64_t {to} * spc, std::uint64_t {span} * spc});
        start += span;
        count -= span;
        cur = fat.GetEntry(cur + span - 1);
    }
}

void SetSingleRun(CAttrNonResident& attribute, NFat& fat, std::uint32_t first)
{
    std::uint32_t spc = fat.ClusterSectors();
    attribute.runs.RemoveAll();
    auto run = std::make_unique<DataRun_Entry>();
    run->lcn = static_cast<std::int64_t>(fat.FirstDataSector() / spc + first - kFirstDataCluster);
    run->clusters = ~std::uint64_t {0};
    run->startVcn = ~std::uint64_t {0};
    run->lastVcn = ~std::uint64_t {0};
    attribute.runs.InsertEntry(std::move(run));
}

std::uint64_t StaleSectorsInPlace(FILE_ITEM* first, NFat& fat)
{
    std::uint64_t sectors = 0;
    ForEachStaleFile(first, fat, [&](FILE_ITEM*, CAttrNonResident& data, StaleRange stale) {
        sectors += StaleSectors(InPlaceStretches(fat, data), stale);
    });
    return sectors;
}

std::uint64_t ZeroStaleInPlace(FILE_ITEM* first, NFat& fat, CVolumeDevice& device)
{
    std::uint64_t sectors = 0;
    ForEachStaleFile(first, fat, [&](FILE_ITEM* node, CAttrNonResident& data, StaleRange stale) {
        bool damaged = false;
        sectors += WriteStaleZeros(device, InPlaceStretches(fat, data), stale, &damaged);
        if (damaged)
            node->zeroFilled = true;
    });
    return sectors;
}

void RelocateOverlaps(NFat& fat, RelocationSet& set, std::vector<MovedRun>* moves)
{
    for (auto& [attribute, node] : set) {
        const std::uint64_t validBytes = ValidDataBytes(*attribute);
        const std::uint64_t unreadBefore = fat.ZeroFilledSectors();
        std::uint32_t prevLast = 0, fileFirst = 0;
        for (DataRun_Entry* run : attribute->runs) {
            std::int64_t c = fat.ToFatCluster(static_cast<std::uint64_t>(run->lcn));
            auto n = static_cast<std::int64_t>(static_cast<std::uint32_t>(run->clusters));
            std::uint32_t runFirst, runLast;
            if (c >= kFirstKept) {
                runFirst = static_cast<std::uint32_t>(c);
                runLast = static_cast<std::uint32_t>(c + n - 1);
            } else if (c + n <= kFirstKept) {
                runFirst = fat.FindFreeChain(static_cast<std::uint32_t>(n), &runLast);
                CopyChainFromVolume(fat, runFirst, static_cast<std::uint64_t>(run->lcn), static_cast<std::uint32_t>(n),
                                    moves, KeptBytes(fat, run->startVcn, validBytes));
            } else {
                // Straddles cluster 3: new clusters for the front part lead into the rest.
                std::uint32_t last = 0;
                runFirst = fat.FindFreeChain(static_cast<std::uint32_t>(kFirstKept - c), &last);
                fat.SetEntry(last, kFirstKeptCluster);
                CopyChainFromVolume(fat, runFirst, static_cast<std::uint64_t>(run->lcn),
                                    static_cast<std::uint32_t>(kFirstKept - c), moves,
                                    KeptBytes(fat, run->startVcn, validBytes));
                runLast = static_cast<std::uint32_t>(c + n - 1);
            }
            if (prevLast != 0)
                fat.SetEntry(prevLast, runFirst);
            if (fileFirst == 0)
                fileFirst = runFirst;
            prevLast = runLast;
        }
        SetSingleRun(*attribute, fat, fileFirst);
        if (fat.ZeroFilledSectors() != unreadBefore && node)
            node->zeroFilled = true;
    }
}

SameClusterSizeRoutine::SameClusterSizeRoutine(std::span<const std::uint8_t, kSectorBytes> boot, CVolumeDevice& device_,
                                               FILE_ITEM* root_, const std::optional<VolumeLabel>& label_,
                                               const NtfsClusterMap* ntfsUse_, FILE_ITEM* undoFile_)
    : device(device_), root(root_), label(label_), ntfsUse(ntfsUse_), undoFile(undoFile_)
{
    std::copy(boot.begin(), boot.end(), record.begin());
}

SameClusterSizeRoutine::~SameClusterSizeRoutine() = default;

std::span<const std::uint32_t> SameClusterSizeRoutine::Table()
{
    return fat->Table();
}

ConversionPlan SameClusterSizeRoutine::Plan()
{
    fat = std::make_unique<NFat>(record, device);
    const std::uint32_t cb = fat->GetClusterBytes();
    ConversionPlan plan;
    plan.clusterBytes = cb;
    plan.totalClusters = fat->ClusterCount();
    const std::uint64_t relocate = PlanDataChains(root, *fat, set, planWalk);
    staleSectors = StaleSectorsInPlace(root, *fat);
    if (staleSectors > 0)
        LogInfo("%llu sectors past files' valid data length are written as zeros in place",
                static_cast<unsigned long long>(staleSectors));
    const std::uint64_t copies = CountLinkCopies(root, cb, planWalk);
    plan.clustersToMove = relocate + copies;
    need = relocate + copies + CountDirClusters(root, cb, true, label.has_value()) + CountResidentClusters(root, cb, planWalk);
    plan.need = need;
    plan.freeClusters = fat->CountFree();
    plan.usedAfter = plan.totalClusters - plan.freeClusters + plan.need;
    plan.undoAsked = undoFile != nullptr;
    return plan;
}

void SameClusterSizeRoutine::PlanSafety(ConversionPlan& plan)
{
    // The root's first cluster is written in the commit; everything else before it.
    const std::uint64_t ntfsFree = ntfsUse ? CountNtfsFree(*fat, *ntfsUse) : 0;
    interruptible = plan.interruptible = ntfsUse && need <= ntfsFree + 1;
    plan.writesBeforeCommit = need ? need - 1 : 0;
    plan.roomBeforeCommit = ntfsFree;
    PlanUndo(plan, ntfsFree);
    const std::uint64_t undoClusters = undoFile && undo ? undo->NewClusters() : 0;
    const std::uint32_t spc = fat->ClusterSectors();
    // The root's first cluster is all the commit holds back once NTFS's clusters are held.
    plan.journal = interruptible &&
                   (ntfsFree - std::min(ntfsFree, need + undoClusters)) * spc >= JournalSectorsNeeded(ReadBootGeometry(record), 2);
    plan.sectorsToWrite = (need + undoClusters) * spc + staleSectors;
}

// The undo file's room, whether or not one is asked for: a front end offers it with its size.
void SameClusterSizeRoutine::PlanUndo(ConversionPlan& plan, std::uint64_t ntfsFree)
{
    if (!ntfsUse) {
        plan.undoRefusal = "The NTFS allocation bitmap of this volume cannot be read, so no undo file can be kept.";
        return;
    }
    undo = std::make_unique<UndoKeeper>(*fat, *ntfsUse);
    undo->ntfsState = ntfsState;
    std::uint64_t movingClusters = 0;
    const std::vector<SectorRun> moving = MovingSectors(*fat, set, &movingClusters);
    std::uint64_t held = 0;
    ForEachNtfsUsedFatCluster(*fat, *ntfsUse, [&](std::uint32_t c) { held += fat->IsFree(c) ? 1 : 0; });
    const std::uint32_t cb = fat->GetClusterBytes();
    undo->Plan(moving, movingClusters, CountDirClusters(root, cb, true, label.has_value()), need, ntfsFree, held);
    plan.undoBytes = undo->Bytes();
    plan.undoRefusal = undo->Refusal();
    if (!plan.interruptible && plan.undoRefusal.empty())
        plan.undoRefusal = "This volume has too little free space for the undo file. Convert it without the undo "
                           "file.";
}

StagedFat& SameClusterSizeRoutine::Write()
{
    WriteData();
    StagedFat& written = WriteDirectories();
    if (interruptible)
        fat->ReleaseHeld();
    if (undoFile)
        undo->Write(device);
    return written;
}

// Moves what lies in front of FAT cluster 3, copies what hard links share, writes resident data.
void SameClusterSizeRoutine::WriteData()
{
    fat->SetEntry(kFirstDataCluster, kFatEndOfChain);  // no relocation may take the root's cluster
    if (interruptible)
        HoldNtfsClusters(*fat, *ntfsUse);
    // The undo file takes NTFS's clusters that are still held, before anything else may.
    if (undoFile)
        undo->Allocate(*undoFile, [&](std::uint32_t last) { return fat->ChainHeld(kFirstKeptCluster, last); });
    // Before the moves, while every file's runs still say where NTFS has its data.
    ZeroStaleInPlace(root, *fat, device);
    RelocateOverlaps(*fat, set, undoFile ? &undo->moves : nullptr);
    {
        // The disk reads the next copies' data while one is written.
        ReadAhead ahead(device, LinkCopySources(root, *fat));
        CopyLinkedData(root, *fat);
    }
    WriteResidentData(root, *fat);
    fat->SetEntry(kFirstDataCluster, kFatFree);
    fat->StartFreeSearchAt(kFirstDataCluster);
}

StagedFat& SameClusterSizeRoutine::WriteDirectories()
{
    // Directory clusters NTFS may still use (the root's first one above all) wait for the commit.
    directories = std::make_unique<StagedFat>(*fat, [this](std::uint32_t c) {
        return c == kFirstDataCluster || !ntfsUse || !NtfsFree(*fat, *ntfsUse, c);
    });
    if (undoFile) {
        directories->observe = [this](std::uint32_t cluster, const std::uint8_t* bytes, std::size_t size) {
            undo->ObserveDirectory(cluster, bytes, size);
        };
    }
    WriteDirectory(root, *directories, nullptr, nullptr, label);
    return *directories;
}

bool ConvertSameClusterSize(std::span<const std::uint8_t, kSectorBytes> boot, CVolumeDevice& device, FILE_ITEM* root,
                            const std::optional<VolumeLabel>& label, IProgressInfor* sink,
                            const WriteGate& gate, const NtfsClusterMap* ntfsUse, CommitSafety* safety,
                            FILE_ITEM* undoFile)
{
    SameClusterSizeRoutine routine(boot, device, root, label, ntfsUse, undoFile);
    RunContext context(sink);
    ConversionRun run {device, context, label, gate, safety, {}, {}};
    return RunConversion(routine, run);
}
