#include "convert/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "convert/write/commit.h"
#include "convert/routines/conversion_routine.h"
#include "convert/names/fat_names.h"
#include "convert/names/short_name.h"
#include "convert/write/journal.h"
#include "convert/write/journal_finish.h"
#include "convert/model/file_tree.h"
#include "ntfs/cluster_map.h"
#include "convert/scan/reach_audit.h"
#include "convert/routines/relocation.h"
#include "convert/routines/same_size.h"
#include "convert/scan/tree_scan.h"
#include "convert/undo/undo.h"
#include "convert/undo/undo_drop_record.h"
#include "convert/undo/undo_format.h"
#include "convert/undo/undo_keep.h"
#include "convert/scan/volume_checks.h"
#include "log/phase_time.h"
#include "device/partition_table.h"
#include "device/volume_device.h"
#include "fat/boot_record.h"
#include "log/log.h"
#include "ntfs/attr_kinds.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/text.h"

using namespace fat32;

namespace {

constexpr std::uint32_t kMaxLabelChars = 260;
constexpr std::uint32_t kLargeClusterBytes = 64 * 1024;
constexpr const char* kNotInterruptibleWarning =
    "This conversion cannot be interrupted safely: the volume has too little space that NTFS does not use, so "
    "data must be written where NTFS keeps its own records. Do not unplug the device or switch off until it ends.";
constexpr const char* kStoppedWhole =
    "The conversion stopped before its last step, so nothing was committed: the volume is still the NTFS volume it "
    "was, with every file.";
constexpr const char* kStoppedNotWhole =
    "The conversion stopped before its last step, so nothing was committed; but this volume had too little free "
    "space, so some data was already written where NTFS keeps its own. Check the volume in Windows (chkdsk /f) "
    "before you use it.";
constexpr const char* kLargeClusterWarning =
    "The FAT32 volume will have 64 KiB clusters, which many TVs, cameras, car radios and consoles refuse.";

// The label of the NTFS volume in code page 437, space padded; none when it has no name.
std::optional<VolumeLabel> ReadLabel(CFileRecord& volumeRecord, std::string* utf8)
{
    auto* name = static_cast<CAttr_VolName*>(volumeRecord.attrLists[AttrListIndex(ntfs::kTypeVolName)].FindFirstEntry());
    if (!name || name->charCount == 0 || name->charCount > kMaxLabelChars)
        return std::nullopt;
    VolumeLabel label;
    label.fill(' ');
    std::copy_n(name->ansiName.begin(), std::min<std::size_t>(name->ansiName.size(), label.size()), label.begin());
    // NTFS names its volume with characters a FAT label may not hold (a dot, a "+", a damaged
    // name's NUL); fsck.fat and other systems refuse such a label, so they become "_" as in
    // short names.
    for (std::uint8_t& b : label) {
        if (b == '.' || IsInvalidInShortName(b))
            b = '_';
    }
    *utf8 = Utf16ToUtf8(name->wideName.substr(0, label.size()));
    return label;
}

// The FAT32 layout over `totalSectors`, starting from `spc` sectors per cluster (the NTFS
// cluster, or FAT32's largest below a larger one): doubled while the volume would need too
// many clusters, halved while it would have too few for other systems to take it for FAT32.
// `spc` is left at the size chosen.
BootRecord ChooseLayout(std::uint32_t totalSectors, const DiskGeometry& geometry, std::uint16_t sectorSize,
                        std::uint32_t& spc)
{
    auto build = [&](std::uint32_t sectorsPerCluster, BootRecord& record) {
        return BuildBootRecord(sectorsPerCluster, totalSectors, static_cast<std::uint16_t>(geometry.sectorsPerTrack),
                               static_cast<std::uint16_t>(geometry.heads), sectorSize, 0, record);
    };
    const std::uint32_t start = spc;
    BootRecord boot {};
    BootLayout layout;
    while ((layout = build(spc, boot)) == BootLayout::TooManyClusters)
        spc *= 2;
    if (layout != BootLayout::Accepted)
        ThrowFailure("FAT32 cannot describe this volume: it would need clusters larger than 64 KiB.");
    // Smaller FAT clusters keep every NTFS cluster whole (each is then several FAT clusters),
    // so the data still stays in place.
    while (spc <= start && ReadBootGeometry(boot).ClusterCount() < kMinClusters) {
        BootRecord smaller {};
        if (spc == 1 || build(spc / 2, smaller) != BootLayout::Accepted)
            ThrowFailure("This volume is too small for FAT32, which needs at least 65,525 clusters (about 33 MB).");
        spc /= 2;
        boot = smaller;
    }
    return boot;
}

}  // namespace

void ConvertNtfsToFat32(const VolumeHandle& handle, IProgressInfor* sink, const ConversionOptions& options)
{
    // The device borrows the handle: the caller releases the volume.
    CVolumeDevice device(handle);
    ConvertNtfsToFat32(device, handle, sink, options);
}

namespace {

// The partition type changes once the FAT32 structures are on the medium, before the
// journal's mark is cleared: an interruption in between is finished by the next run.
class PartitionStep {
public:
    explicit PartitionStep(const VolumeHandle& handle_) : handle(handle_) {}
    void Mark()
    {
        result = MarkPartitionFat32(handle);
        error = errno;
    }
    void Check() const
    {
        // FAT32 is committed by now: whatever fails here, the volume is not the NTFS one any more.
        if (result == PartitionMark::Failed)
            throw CommitFailure(std::string("The volume is FAT32 now, but its partition type could not be changed to FAT32 (") +
                                std::strerror(error) + "); some devices go by that type. Set it to 0x0C with fdisk.");
    }

private:
    const VolumeHandle& handle;
    PartitionMark result = PartitionMark::NothingToChange;
    int error = 0;
};

// Walks the tree from the root, audits that the walk reached every record in use, and reads
// which clusters NTFS uses. The records in use and the bitmap size the scan's stretch of the
// bar, and the volume's size guesses the rest until there is a plan.
NtfsClusterMap ScanTree(CNTFSVolume& volume, FILE_ITEM* root, ScanState& scan, PhaseBar& bar)
{
    // The bar follows the records read against those in use: a count of sectors read, whose
    // total is not known in advance, would slow the bar down as the scan goes on.
    scan.expected = CountRecordsInUse(volume);
    const std::uint64_t bitmapBytes = NtfsBitmapBytes(volume);
    bar.Size(EstimateBeforePlan(scan.expected, bitmapBytes, volume.totalSectors * volume.sectorSize, volume.clusterSize));
    const double walkWork = static_cast<double>(scan.expected * ScanRecordCost(volume.clusterSize));
    const double auditWork = static_cast<double>(scan.expected * kAuditRecordCost);
    const double all = std::max(walkWork + auditWork + static_cast<double>(bitmapBytes), 1.0);
    const auto walkShare = static_cast<float>(walkWork / all), auditShare = static_cast<float>(auditWork / all);
    ProgressStage walk(&bar, 0.0f, walkShare), audit(&bar, walkShare, auditShare),
        bitmap(&bar, walkShare + auditShare, 1.0f - walkShare - auditShare);
    scan.progress = &walk;
    ScanDirectory(*root->record, scan, root);
    LogInfo("totalfiles %d", static_cast<int>(scan.fileCount));
    LogInfo("totaldirectories %d", static_cast<int>(scan.directoryCount));
    // Whatever the walk could not reach would silently be missing from the FAT32 volume.
    RefuseUnaccounted(AuditReachability(volume, scan.reach, &audit));
    // Which clusters NTFS itself uses: writes before the commit keep away from them.
    std::optional<NtfsClusterMap> ntfsUse = NtfsClusterMap::Read(volume, &bitmap);
    if (!ntfsUse)
        RefuseDamagedVolume("its allocation bitmap ($Bitmap) cannot be read");
    bar.Enter(Phase::kPlan);
    return std::move(*ntfsUse);
}

// From the scan to the gate: the passes of naming and space planning over the tree tick the
// planning's stretch of the bar; the writes report by the sectors they write.
void StartPlanningProgress(RunContext& context, const ScanState& scan)
{
    context.nodes = std::uint64_t {scan.fileCount} + scan.directoryCount;
    PhaseWork work = context.bar.Work();
    const double walkWork = static_cast<double>(context.nodes * kPlanPasses * kPlanNodeCost);
    const double planWork = static_cast<double>(CpuOf(work, Phase::kPlan));
    context.walkStage.emplace(&context.bar, 0.0f, planWork > 0 ? static_cast<float>(std::min(1.0, walkWork / planWork)) : 1.0f);
    context.treeWalk = {&*context.walkStage, kPlanTicksPerNode * context.nodes, 0, 0};
}

// The sectors FAT32 may cover: the NTFS volume's own, with the backup boot sector after them,
// and never more than the device or partition holds. A partition entry larger than its file
// system may hold another partition's sectors; FAT32 would count them as free space.
std::uint64_t CheckedVolumeSectors(const VolumeHandle& handle, const CNTFSVolume& volume)
{
    const std::uint64_t device = GetVolumeSectors(handle);
    if (device == ~std::uint64_t {0})
        ThrowFailure("GetVolumeSectors() is error");
    const std::uint64_t n = FatVolumeSectors(device, volume.totalSectors);
    if (n != device)
        LogInfo("FAT32 covers %llu sectors of the %llu the device holds (the NTFS volume's own, within 2 TiB)",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(device));
    return n;
}

struct VolumeName {
    std::optional<VolumeLabel> label;
    std::string text;  // UTF-8
};

// The label from the $Volume record, which also says whether NTFS was shut down cleanly.
VolumeName ReadVolumeName(CNTFSVolume& volume)
{
    VolumeName name;
    CFileRecord volumeRecord(&volume);
    volumeRecord.attrMask = ntfs::kMaskVolume;
    // Without it neither the label nor whether Windows closed the volume cleanly is known.
    if (!volumeRecord.ParseFileRecord(ntfs::kRecordVolume) || !volumeRecord.ParseAttrs() ||
        volumeRecord.attrLists[AttrListIndex(ntfs::kTypeVolInfo)].Empty())
        RefuseDamagedVolume("its $Volume record cannot be read");
    name.label = ReadLabel(volumeRecord, &name.text);
    CheckCleanShutdown(volumeRecord);
    return name;
}

// Only a conversion that keeps the cluster size (or splits each NTFS cluster into smaller
// FAT32 ones) keeps every file where NTFS has it, which is what lets the undo file hold
// NTFS's own clusters in place. Empty when the volume may keep one.
std::string UndoRefusalFor(const CNTFSVolume& volume, std::uint32_t spc, std::uint32_t spc0, FILE_ITEM* root)
{
    if (spc > spc0)
        return "An undo file can only be kept when the FAT32 cluster is no larger than the NTFS cluster (" +
               std::to_string(volume.clusterSize) + " bytes); this volume needs " +
               std::to_string(spc * kSectorBytes) + "-byte clusters on FAT32. Convert it without the undo file.";
    return UndoNameRefusal(root);
}

// What the front ends show before the first write, from the plan of the routine.
void AddPlanToSummary(ConversionSummary& summary, const ConversionPlan& plan, const std::string& undoRefusal,
                      bool keepUndo, bool journalAllowed)
{
    summary.clustersToMove = plan.clustersToMove;
    summary.interruptible = plan.interruptible;
    if (!plan.interruptible)
        summary.warnings.push_back(kNotInterruptibleWarning);
    else if (!plan.journal || !journalAllowed)
        summary.warnings.push_back(kNoJournalWarning);
    if (plan.clusterBytes >= kLargeClusterBytes)
        summary.warnings.push_back(kLargeClusterWarning);
    summary.freeBytesAfter = (plan.totalClusters - std::min(plan.totalClusters, plan.usedAfter)) * plan.clusterBytes;
    summary.undoBytes = plan.undoBytes;
    summary.undoRefusal = undoRefusal.empty() ? plan.undoRefusal : undoRefusal;
    summary.keepsUndo = keepUndo && summary.undoRefusal.empty();
    if (summary.keepsUndo)
        summary.freeBytesAfter -= std::min(summary.freeBytesAfter, plan.undoBytes);
}

// Runs the routine; a failure between the first write and the commit says what became of the
// volume.
bool RunRoutine(IConversionRoutine& routine, ConversionRun& run, const ConversionSummary& summary)
{
    try {
        return RunConversion(routine, run);
    } catch (const CommitFailure&) {
        throw;
    } catch (const SimpleException& e) {
        if (!run.context.Writing())
            throw;
        LogError("the conversion stopped before the commit: %s", e.message.c_str());
        ThrowFailure(e.message + "\n" + (summary.interruptible ? kStoppedWhole : kStoppedNotWhole));
    }
}

// What the scan found, before any plan.
ConversionSummary SummaryOfScan(const std::string& path, const std::string& label, std::uint64_t sectors,
                                std::uint32_t ntfsClusterBytes, std::uint32_t spc, const ScanState& scan)
{
    ConversionSummary summary;
    summary.path = path;
    summary.label = label;
    summary.volumeBytes = sectors * kSectorBytes;
    summary.ntfsClusterBytes = ntfsClusterBytes;
    summary.fatClusterBytes = static_cast<std::uint32_t>(spc * kSectorBytes);
    summary.files = scan.fileCount;
    summary.directories = scan.directoryCount;
    summary.dropped = scan.dropped;
    return summary;
}

NtfsGeometry GeometryOf(const CNTFSVolume& volume)
{
    return NtfsGeometry {volume.clusterSize, volume.sectorSize, volume.totalSectors};
}

// A journal left by a conversion cut short in its commit is finished (or, on a dry run,
// planned) instead of converting; true when that was the whole run.
bool FinishedInterrupted(CVolumeDevice& device, const std::string& path, PhaseBar& bar,
                         const ConversionOptions& options, PartitionStep& partition,
                         std::vector<std::uint8_t>& staleOriginal)
{
    switch (FinishInterruptedCommit(device, path, bar, options, [&] { partition.Mark(); }, &staleOriginal)) {
    case InterruptedCommit::Planned:
        return true;
    case InterruptedCommit::Finished:
        partition.Check();
        bar.Finish(kSuccessText);
        return true;
    case InterruptedCommit::None:
    case InterruptedCommit::Stale:
        break;
    }
    return false;
}

// Files whose data could not all be read were written with zeros there: the run says which.
void ReportDamaged(FILE_ITEM* root, ConversionSummary& summary, const ConversionOptions& options)
{
    ForEachNode(root->child, [&](FILE_ITEM* node) {
        if (node->zeroFilled)
            summary.damaged.push_back(node->path);
    });
    for (const auto& path : summary.damaged)
        LogWarning("%s: sectors that could not be read were written as zeros", path.c_str());
    if (options.summary)
        options.summary->damaged = summary.damaged;
}

}  // namespace

void ConvertNtfsToFat32(CVolumeDevice& device, const VolumeHandle& handle, IProgressInfor* sink,
                        const ConversionOptions& options)
{
    RunContext context(sink);
    context.journal = options.journal;
    context.readBackFirst = options.readBackFirst;
    PhaseBar& bar = context.bar;
    bar.MeasureBy(&device);
    bar.Enter(Phase::kScan);
    PartitionStep partition(handle);

    // An undo cut short: the volume is partly NTFS again, and only the undo may go on; or it
    // was used after the cut, and nothing may.
    if (ReadUndoMark(device))
        ThrowFailure(DescribeInterruptedUndo(device));
    // A drop of the undo file cut short: the volume is FAT32, and drop-undo finishes it.
    if (ReadDropMark(device))
        ThrowFailure(kDropWaitingText);

    // A conversion cut short in its last step left a journal: finish that, whatever the
    // volume reads as now.
    std::vector<std::uint8_t> staleOriginal;
    if (FinishedInterrupted(device, handle.path, bar, options, partition, staleOriginal))
        return;

    CNTFSVolume volume(&device);
    CheckNtfsGeometry(volume);
    FileTreeHolder tree(LoadRootDirectory(volume));
    ScanState scan(&volume);
    std::optional<NtfsClusterMap> ntfsUse;
    {
        PhaseTime time("the scan");
        ntfsUse = ScanTree(volume, tree.get(), scan, bar);
    }

    StartPlanningProgress(context, scan);
    const std::uint64_t n = CheckedVolumeSectors(handle, volume);
    const std::uint32_t spc0 = volume.clusterSize / volume.sectorSize;
    // NTFS clusters above FAT32's largest split into several FAT32 clusters each.
    std::uint32_t spc = std::min(spc0, kMaxSectorsPerCluster);
    BootRecord boot = ChooseLayout(static_cast<std::uint32_t>(n), GetVolumeGeometry(handle), volume.sectorSize, spc);

    const VolumeName name = ReadVolumeName(volume);
    CheckNotHibernated(tree.get());
    AssignFatNames(tree.get(), name.label.has_value(), &context.treeWalk);
    const std::string undoRefusal = UndoRefusalFor(volume, spc, spc0, tree.get());
    if (options.keepUndo && !undoRefusal.empty())
        ThrowFailure(undoRefusal);
    FILE_ITEM* undoFile = options.keepUndo ? NewUndoFileItem(tree.get()) : nullptr;

    ConversionSummary summary = SummaryOfScan(handle.path, name.text, n, volume.clusterSize, spc, scan);
    if (!staleOriginal.empty())
        summary.warnings.push_back(kStaleRecordWarning);
    CommitSafety safety;
    safety.journal = context.journal;
    // What the front ends are told, before anything is refused or asked.
    auto describe = [&](const ConversionPlan& plan) {
        AddPlanToSummary(summary, plan, undoRefusal, options.keepUndo, safety.journal);
        if (options.summary)
            *options.summary = summary;
    };
    // The go/no-go question: the last point at which nothing has been written.
    auto gate = [&](const ConversionPlan& plan) {
        if (options.dryRun)
            return false;
        if (options.confirm && !options.confirm(summary))
            ThrowFailure(kCancelledMessage);
        // No warning was given about the last step: it must have its journal.
        safety.journalPromised = plan.interruptible && plan.journal && safety.journal;
        // The first write: a cut after it leaves a plain NTFS volume, or the stale record still.
        if (!staleOriginal.empty())
            DropStaleJournalMark(device, staleOriginal);
        return true;
    };

    safety.ntfsUse = &*ntfsUse;
    safety.ntfsState = NtfsStateRuns(volume, n);
    safety.beforeClear = [&] { partition.Mark(); };
    std::unique_ptr<IConversionRoutine> routine;
    if (spc <= spc0) {
        auto same = std::make_unique<SameClusterSizeRoutine>(boot, device, tree.get(), name.label, safety.ntfsUse,
                                                             undoFile);
        same->ntfsState = safety.ntfsState;
        routine = std::move(same);
    } else {
        LogInfo("cluster size grows from %u to %u sectors", spc0, spc);
        routine = std::make_unique<RelocationRoutine>(boot, n, tree.get(), device, name.label, GeometryOf(volume),
                                                      safety.ntfsUse);
    }
    // Devices that go by the partition type must see FAT32 there (changed within the commit).
    ConversionRun run {device, context, name.label, gate, &safety, [&] { partition.Check(); }, describe};
    if (!RunRoutine(*routine, run, summary))
        return;
    ReportDamaged(tree.get(), summary, options);
    // What the run held goes before its last word: on a volume with many files freeing it
    // takes a part of the run the user would otherwise watch at a full bar.
    bar.Enter(Phase::kRelease);
    routine.reset();
    FreeBelow(tree.get(), std::uint64_t {scan.fileCount} + scan.directoryCount, &bar);
    bar.Finish(summary.damaged.empty() ? kSuccessText : kDamagedText);
}
