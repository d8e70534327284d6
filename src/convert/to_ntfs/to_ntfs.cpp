#include "convert/to_ntfs/to_ntfs.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "convert/conversion_engine.h"
#include "convert/model/progress.h"
#include "convert/to_ntfs/cluster_choice.h"
#include "convert/to_ntfs/ntfs_input.h"
#include "convert/to_ntfs/tail_data.h"
#include "convert/to_ntfs/torn_switch.h"
#include "convert/to_ntfs/whole_ntfs.h"
#include "convert/write/journal.h"
#include "device/partition_table.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/boot_record.h"
#include "fat/fat_volume.h"
#include "fat/layout.h"
#include "log/log.h"
#include "ntfs/layout.h"
#include "platform/le.h"
#include "platform/text.h"
#include "platform/system_volume.h"

namespace {

using Sector = std::array<std::uint8_t, kSectorSize>;

constexpr std::array<std::uint8_t, 11> kUndoFileName = {'N', 'T', 'F', 'S', 'U', 'N', 'D', 'O', 'B', 'I', 'N'};
constexpr const char* kUndoLostWarning =
    "This volume can be undone to the NTFS volume it was (it holds NTFSUNDO.BIN); converting it to NTFS loses "
    "that way back, and NTFSUNDO.BIN stays as an ordinary file.";
constexpr const char* kStoppedInSwitch =
    "The conversion stopped in its last step: the volume is either still the FAT volume it was or already NTFS, "
    "with every file either way. Run the conversion again: it finishes what remains.";
constexpr const char* kStoppedBeforeSwitch =
    "The conversion stopped before its last step: the volume is still the FAT volume it was, with every file.";
constexpr const char* kTornSwitchWarning =
    "The last conversion to NTFS lost power while it wrote sector 0, which is half NTFS, half FAT now; it is "
    "written again from the NTFS backup boot sector, which finishes the conversion with every file.";
constexpr const char* kTornSwitchDone =
    "Sector 0 was written again from the NTFS backup boot sector: the volume is NTFS, with every file.";
constexpr const char* kInterruptedToFat32 =
    "This volume is in the middle of a conversion to FAT32: that conversion was cut off in its last step, and the "
    "record it left to finish it is still on the volume. Finish the interrupted conversion to FAT32 first "
    "(quorvex-cli convert); the FAT32 volume it leaves can then be converted to NTFS. Nothing was written.";
constexpr const char* kTornWithoutBackup =
    "Sector 0 of the volume is half NTFS, half FAT: a conversion to NTFS lost power while it wrote it, and the "
    "NTFS backup boot sector that would finish it is not where it should be. Nothing was written.";

// FAT32 keeps a copy of its boot record here (mkfs.fat and every formatter we know).
constexpr std::uint64_t kFat32BackupBootSector = 6;
constexpr std::uint64_t kFatSearchSectors = 64;

// Our switch writes a serial whose high half is the complement of its low half (FAT's serial):
// a backup boot sector without it was not written by a conversion of ours, and is never copied
// over a sector 0 that differs from it.
bool WrittenBySwitch(const Sector& bootSector)
{
    const std::uint64_t serial = ByteView(bootSector.data(), bootSector.size()).u64(ntfs::kBootSerial);
    return static_cast<std::uint32_t>(serial >> 32) == static_cast<std::uint32_t>(~serial);
}

bool IsUndoFile(const FatEntry& entry)
{
    return entry.parent == 0 && entry.shortName == kUndoFileName && !entry.IsDirectory();
}

// Seconds from 1601-01-01 to 1970-01-01, and NTFS time units per second.
constexpr std::int64_t kEpochDifference = 11'644'473'600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::int64_t NtfsNow()
{
    return (static_cast<std::int64_t>(std::time(nullptr)) + kEpochDifference) * kTicksPerSecond;
}

void ReadSector(CVolumeDevice& device, std::uint64_t sector, Sector& into)
{
    if (!device.ReadSectors(into.data(), sector, 1))
        ThrowReadFailure(device, sector);
}

// `bytes` in the unit fitting `scale` (GiB, MiB with one decimal, or KiB), rounded up or down:
// room needed is rounded up and room there down, so that a shortfall never reads as two equal
// numbers ("1 MiB and 1 MiB").
std::string Size(std::uint64_t bytes, std::uint64_t scale, bool up)
{
    const auto rounded = [&](std::uint64_t unit) {
        return up ? (bytes + unit - 1) / unit : bytes / unit;
    };
    char text[64];
    if (scale >= (std::uint64_t {1} << 20)) {
        const bool gib = scale >= (std::uint64_t {1} << 30);
        const std::uint64_t tenths = rounded((std::uint64_t {1} << (gib ? 30 : 20)) / 10);
        std::snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(tenths / 10),
                      static_cast<unsigned long long>(tenths % 10), gib ? "GiB" : "MiB");
    } else {
        std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(rounded(1024)));
    }
    return text;
}

void Say(IProgressInfor* sink, const std::string& text)
{
    LogInfo("%s", text.c_str());
    if (sink)
        sink->SetText(text);
}

// The NTFS volume ends where the partition ends (its backup boot sector in the partition's
// last sector, where NTFS tools look for it) when FAT left less than 1 MiB unused there (what a
// format tool leaves when it rounds its layout; partitioning tools align to 1 MiB) and the
// partition overlaps no other; otherwise at FAT's own end.
constexpr std::uint64_t kMaxTailSectors = 2048;

std::uint64_t NtfsVolumeSectors(CVolumeDevice& device, const VolumeHandle& handle, const BootGeometry& g)
{
    const std::uint64_t deviceSectors = device.GetSectorCount();
    if (deviceSectors <= g.totalSectors || deviceSectors - g.totalSectors >= kMaxTailSectors)
        return g.totalSectors;
    if (handle.IsOpen() && handle.offset > 0) {
        const std::uint64_t start = handle.offset, end = handle.offset + handle.length;
        for (const PartitionEntry& other : ReadPartitionTable(handle.fd)) {
            const std::uint64_t otherEnd = other.range.offset + other.range.length;
            if (other.range.offset != start && other.range.offset < end && otherEnd > start)
                return g.totalSectors;
        }
    }
    return deviceSectors;
}

// Writes one boot sector, flushes it and reads it back from the medium.
void WriteAndCheck(CVolumeDevice& device, std::uint64_t sector, const Sector& bytes, const char* what)
{
    if (!device.WriteSectors(bytes.data(), sector, 1))
        ThrowWriteFailure(device, what, sector);
    if (!device.Flush())
        ThrowFlushFailure(device);
    Sector back {};
    if (!device.ReadBackSectors(back.data(), sector, 1))
        ThrowReadFailure(device, sector);
    if (back != bytes)
        ThrowReadBackMismatch(std::string(what) + " at sector " + std::to_string(sector));
}

// Every write went through a flush that succeeded; this last one makes sure the device has
// nothing left to report before the run says the volume is NTFS.
void FinalFlush(CVolumeDevice& device)
{
    if (!device.Flush())
        ThrowFailure("Flushing the volume to the device failed at the end: " + device.LastErrorText() +
                     ".\nThe volume was written as NTFS, but the device may not have kept every write. Run the "
                     "conversion again: it checks the NTFS volume and finishes what remains.");
}

// Why `sector0` heads no NTFS our reader opens whole, in the words of the refusal; empty
// when it does.
std::string NotWholeNtfs(CVolumeDevice& device, const Sector& sector0, bool torn)
{
    const std::string why = WholeNtfsFault(device, sector0);
    if (why.empty())
        return {};
    if (torn)
        return "Sector 0 of the volume is half NTFS, half FAT, and the NTFS volume its backup boot sector describes "
               "cannot be read whole: " + why + ". Nothing was written.";
    std::string text = "The volume is not a whole NTFS volume: its boot sector is an NTFS one, but " + why +
                       ", so no system can use it as NTFS; with that boot sector it cannot be read as FAT either. "
                       "There is nothing to convert; run chkdsk /f on it in Windows, or copy off what can still be "
                       "read. Nothing was written.";
    // What lies behind such a boot sector, where FAT leaves a trace: FAT32's copy of its boot
    // record, or the first entries of a FAT (the media byte, then all ones) after the reserved
    // sectors, which formatters keep to a few dozen.
    Sector copy {};
    const std::uint64_t sectors = device.GetSectorCount();
    if (sectors > kFat32BackupBootSector && device.ReadSectors(copy.data(), kFat32BackupBootSector, 1))
        if (const std::optional<BootGeometry> g = CheckedBootGeometry(copy); g && g->type == FatType::kFat32)
            return text + " Sector 6 holds the backup boot record of a FAT32 volume: its sector 0 seems written over "
                          "with the boot sector of an NTFS volume.";
    for (std::uint64_t at = 1; at < std::min<std::uint64_t>(sectors, kFatSearchSectors); ++at)
        if (device.ReadSectors(copy.data(), at, 1) && (copy[0] >= 0xF8 || copy[0] == 0xF0) && copy[1] == 0xFF &&
            copy[2] == 0xFF)
            return text + " Sector " + std::to_string(at) + " begins like a FAT: the volume seems a FAT volume whose "
                          "sector 0 was written over with the boot sector of an NTFS volume.";
    return text;
}

// A volume a cut left after its switch is NTFS already: only the partition type remains, and
// `torn` (the backup) goes over a sector 0 the cut left half written. Either is said only of
// an NTFS that reads whole; anything else is refused as what it is.
void FinishSwitched(CVolumeDevice& device, const VolumeHandle& handle, IProgressInfor* sink,
                    const ConversionOptions& options, const Sector& boot, const Sector* torn)
{
    if (const std::string refusal = NotWholeNtfs(device, torn ? *torn : boot, torn != nullptr); !refusal.empty())
        ThrowFailure(refusal);
    ConversionSummary summary;
    summary.path = handle.path;
    summary.finishesInterrupted = true;
    summary.volumeBytes = handle.length;
    summary.warnings.push_back(torn ? kTornSwitchWarning
                                    : "The volume is NTFS already; only its partition type may remain to be set.");
    if (options.summary)
        *options.summary = summary;
    if (options.dryRun)
        return;
    if (options.confirm && !options.confirm(summary))
        ThrowFailure(kCancelledMessage);
    // Its metadata was read back before the backup was written, and the backup before this.
    if (torn)
        WriteAndCheck(device, 0, *torn, "the NTFS boot sector");
    const PartitionMark mark = MarkPartitionNtfsFromFat(handle);
    if (mark == PartitionMark::Failed)
        ThrowFailure(std::string("The volume is NTFS, but its partition type could not be set to NTFS (") +
                     std::strerror(errno) + "); some devices go by that type. Set it to 0x07 with fdisk.");
    FinalFlush(device);
    if (torn)
        Say(sink, std::string(kTornSwitchDone) +
                      (mark == PartitionMark::Changed ? " Its partition type is NTFS (0x07) now." : ""));
    else
        Say(sink, mark == PartitionMark::Changed ? "The volume was NTFS already; its partition type is NTFS (0x07) now."
                                                 : "The volume is NTFS already: there is nothing left to convert.");
}

ConversionSummary Summarize(const VolumeHandle& handle, const FatVolume& fat, const NtfsBuildInput& input,
                            const NtfsClusterChoice& cluster, const NtfsPlanResult& plan)
{
    ConversionSummary s;
    s.path = handle.path;
    s.label = Utf16ToUtf8(input.label);
    s.volumeBytes = input.volumeSectors * kSectorSize;
    s.fatClusterBytes = fat.ClusterBytes();
    s.ntfsClusterBytes = cluster.bytes;
    s.clusterReason = cluster.reason;
    s.fileSystem = "FAT" + std::to_string(static_cast<int>(fat.geometry.type));
    for (std::size_t i = 1; i < fat.entries.size(); ++i)
        ++(fat.entries[i].IsDirectory() ? s.directories : s.files);
    const std::uint64_t clusters = input.writable.size();
    const std::uint64_t taken = DataBytesInRuns(input) + BadClusterBytes(input) + plan.bytesNeeded;
    s.freeBytesAfter = clusters * cluster.bytes > taken ? clusters * cluster.bytes - taken : 0;
    // Nothing is written over anything FAT uses until the one-sector switch at the end (but the
    // backup boot sector over the end of an undo file whose way back is given up).
    s.interruptible = true;
    for (std::size_t i = 1; i < fat.entries.size(); ++i)
        if (IsUndoFile(fat.entries[i]))
            s.warnings.push_back(kUndoLostWarning);
    return s;
}

// The switch: the backup boot sector at the end, then sector 0; each flushed and read back
// from the medium. Before sector 0 lands FAT is whole; after it, NTFS is.
void Commit(CVolumeDevice& device, const NtfsPlan& plan)
{
    const Sector boot = NtfsBootSector(plan);
    WriteAndCheck(device, NtfsBackupBootSector(plan), boot, "the NTFS backup boot sector");
    WriteAndCheck(device, 0, boot, "the NTFS boot sector");
}

}  // namespace

void ConvertFatToNtfs(CVolumeDevice& device, const VolumeHandle& handle, IProgressInfor* sink,
                      const ConversionOptions& options)
{
    // A cut conversion to FAT32 may have left FAT32's boot record in place before its last
    // writes: the volume is half converted, and only its journal finishes it.
    if (ReadJournalMark(device))
        ThrowFailure(kInterruptedToFat32);
    Sector boot {};
    ReadSector(device, 0, boot);
    // Sector 0 that names itself NTFS is the switch done, or torn part way: only its first
    // bytes reached the medium. A backup our switch wrote that matches it says what it must
    // become; a volume we did not switch is only ever read.
    const bool namesNtfs = NamesItselfNtfs(boot);
    std::optional<Sector> backup = namesNtfs ? FindSwitchBackup(device, boot) : std::nullopt;
    if (backup && *backup != boot && !WrittenBySwitch(*backup))
        backup.reset();
    if (backup && *backup == boot)
        return FinishSwitched(device, handle, sink, options, boot, nullptr);
    if (backup && std::memcmp(backup->data(), boot.data(), kNtfsBootParameterBytes) == 0)
        return FinishSwitched(device, handle, sink, options, boot, &*backup);  // torn in its boot code

    Say(sink, "Reading the FAT volume");
    ProgressStage reading(sink, 0.0f, 0.25f);
    FatVolume fat;
    try {
        fat = ReadFatVolume(device, &reading);
    } catch (const SimpleException&) {
        // Torn in FAT's parameters. Where they still hold the volume is converted afresh from
        // FAT as it is now (the user may have used it since); otherwise NTFS is finished.
        if (!namesNtfs)
            throw;
        if (backup)
            return FinishSwitched(device, handle, sink, options, boot, &*backup);
        // No backup of a switch of ours: an NTFS volume as it stands, or nothing to convert.
        if (!IsWholeNtfsBootSector(boot))
            ThrowFailure(kTornWithoutBackup);
        return FinishSwitched(device, handle, sink, options, boot, nullptr);
    }
    const NtfsClusterChoice cluster = ChooseNtfsCluster(fat.geometry);
    NtfsInputPlace place;
    place.clusterBytes = cluster.bytes;
    ByteView b(boot.data(), boot.size());
    place.sectorsPerTrack = b.u16(fat32::kBootSectorsPerTrack);
    place.heads = b.u16(fat32::kBootHeads);
    place.hiddenSectors = b.u32(fat32::kBootHiddenSectors);
    place.volumeSectors = NtfsVolumeSectors(device, handle, fat.geometry);

    Say(sink, "Planning the NTFS volume");
    NtfsBuildInput input = MakeNtfsInput(fat, place, NtfsNow());
    // The undo file of a conversion from NTFS holds that NTFS's last sector, where the new one
    // keeps its boot sector's copy: that piece of it moves. A cut after the copy is written
    // there and before sector 0 leaves that one sector of NTFSUNDO.BIN changed on FAT, whose
    // own check then refuses the undo it could no longer give.
    std::vector<TailMove> moves;
    for (std::size_t i = 1; i < fat.entries.size(); ++i) {
        if (IsUndoFile(fat.entries[i]))
            moves = MoveTailData(input, i);
    }
    NtfsPlanResult planned = PlanNtfs(input);
    const ConversionSummary summary = Summarize(handle, fat, input, cluster, planned);
    // The tree lives on in the builder's input; the FAT's copy of it is no longer needed.
    fat = FatVolume();
    if (!planned.plan) {
        std::string why = planned.refusal;
        // The builder words the room in whole MiB, rounded up on both sides; here both numbers
        // are in one unit, the need rounded up and the room down, so they show the shortfall.
        if (planned.bytesNeeded > planned.bytesFree)
            why = "The volume has too little free room for the NTFS metadata: it needs " +
                  Size(planned.bytesNeeded, planned.bytesNeeded, true) + " and " +
                  Size(planned.bytesFree, planned.bytesNeeded, false) + " are free.";
        ThrowFailure("The volume cannot be converted to NTFS: " + why + " Nothing was written.");
    }
    if (options.summary)
        *options.summary = summary;
    if (options.dryRun)
        return;
    if (options.confirm && !options.confirm(summary))
        ThrowFailure(kCancelledMessage);
    for (const std::string& warning : summary.warnings)
        LogWarning("%s", warning.c_str());

    try {
        Say(sink, "Writing the NTFS metadata into free space");
        ProgressStage writing(sink, 0.25f, 0.5f);
        CopyTailData(device, moves, cluster.bytes);
        WriteNtfsMetadata(*planned.plan, device, &writing);
        ProgressStage flushing(sink, 0.75f, 0.05f);
        if (!device.FlushReporting(&flushing))
            ThrowFlushFailure(device);
        Say(sink, "Reading the NTFS metadata back from the device");
        ProgressStage verifying(sink, 0.8f, 0.15f);
        VerifyNtfsMetadata(*planned.plan, device, &verifying);
        VerifyTailData(device, moves, cluster.bytes);
    } catch (const SimpleException& e) {
        // Only free FAT clusters were written: the volume is untouched as FAT sees it.
        ThrowFailure(e.message + "\n" + kStoppedBeforeSwitch);
    }

    Say(sink, "Switching the volume to NTFS");
    try {
        Commit(device, *planned.plan);
    } catch (const SimpleException& e) {
        // Both states are whole: the NTFS metadata was read back before the switch began.
        ThrowFailure(e.message + "\n" + kStoppedInSwitch);
    }
    if (sink)
        sink->SetFraction(0.98f);
    if (MarkPartitionNtfsFromFat(handle) == PartitionMark::Failed)
        ThrowFailure(std::string("The volume is NTFS now, with every file, but its partition type could not be set "
                                 "to NTFS (") + std::strerror(errno) + "); some devices go by that type. Set it to 0x07 with fdisk.");
    FinalFlush(device);
    if (sink)
        sink->SetFraction(1.0f);
    Say(sink, kToNtfsSuccessText);
}

void ConvertFatToNtfs(const VolumeHandle& handle, IProgressInfor* sink, const ConversionOptions& options)
{
    CVolumeDevice device(handle);
    ConvertFatToNtfs(device, handle, sink, options);
}

namespace {

class CToNtfsEngine final : public CVolumeEngineBase {
public:
    ConversionSummary Convert(const VolumeHandle& handle, IProgressInfor* sink, ConversionOptions options) override
    {
        ConversionSummary summary;
        options.summary = &summary;
        ConvertFatToNtfs(handle, sink, options);
        return summary;
    }
};

}  // namespace

std::shared_ptr<IConversionEngine> MakeToNtfsEngine()
{
    return std::make_shared<CToNtfsEngine>();
}
