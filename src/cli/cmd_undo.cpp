// quorvex-cli undo [--yes] [--dry-run] [--partition N] [--] TARGET
// quorvex-cli drop-undo [--yes] [--partition N] [--] TARGET
#include <cstdio>
#include <string>

#include "cli/arguments.h"
#include "cli/caught_failure.h"
#include "cli/commands.h"
#include "cli/target.h"
#include "cli/terminal.h"
#include "convert/undo/undo.h"
#include "device/volume_device.h"
#include "platform/system_volume.h"

namespace {

constexpr const char* kUndoUsage = "usage: quorvex-cli undo [--yes] [--dry-run] [--partition N] [--] TARGET\n";
constexpr const char* kDropUsage = "usage: quorvex-cli drop-undo [--yes] [--partition N] [--] TARGET\n";

void PrintUndoSummary(std::FILE* out, const UndoSummary& s)
{
    std::fprintf(out, "Volume:            %s\n", s.path.c_str());
    std::fprintf(out, "Size:              %s\n", ByteSize(s.volumeBytes).c_str());
    std::fprintf(out, "Cluster size:      %u bytes\n", s.clusterBytes);
    if (s.resumes) {
        std::fprintf(out, "%s\n", kUndoWaitingText);
        return;
    }
    std::fprintf(out, "Undo file:         %s\n", ByteSize(s.undoFileBytes).c_str());
    std::fprintf(out, "Sectors restored:  %llu\n", static_cast<unsigned long long>(s.restoredSectors));
}

// Takes the volume for the command: the handle, or the exit code with the message printed.
struct Taken {
    VolumeHandle handle;
    int stop = kExitOk;
};

Taken TakeVolume(const Arguments& args, bool readOnly)
{
    Taken taken;
    std::optional<VolumeRange> range;
    if (auto stop = PrepareTarget(args.target, args.partition, &range, readOnly ? TargetUse::kReadOnly : TargetUse::kWrite)) {
        taken.stop = *stop;
        return taken;
    }
    if (!readOnly && HoldsRunningExecutable(args.target)) {
        std::fprintf(stderr, "The program self is running on the volume '%s'; it cannot be changed.\n",
                     args.target.c_str());
        taken.stop = kExitFailed;
        return taken;
    }
    const bool yes = args.yes;
    auto ask = [yes](const std::string& question) { return yes || AskYesNo(question); };
    LockResult lock = readOnly ? OpenVolumeReadOnly(args.target, range)
                               : TryLockVolume(args.target, range, VolumeAccess::kReadWrite, ask);
    if (!lock.handle.IsOpen()) {
        taken.stop = ReportLockFailure(args.target, lock.failure, lock.error);
        return taken;
    }
    taken.handle = std::move(lock.handle);
    return taken;
}

}  // namespace

int RunUndo(int argc, char** argv)
{
    const std::optional<Arguments> args = ParseArguments(argc, argv, kTakesYes | kTakesDryRun | kTakesPartition);
    if (!args) {
        std::fputs(kUndoUsage, stderr);
        return kExitUsage;
    }
    Taken taken = TakeVolume(*args, args->dryRun);
    if (!taken.handle.IsOpen())
        return taken.stop;

    UndoSummary summary;
    UndoOptions options;
    options.dryRun = args->dryRun;
    options.summary = &summary;
    TerminalProgress progress;
    if (!args->yes && !args->dryRun) {
        options.confirm = [&](const UndoSummary& s) {
            progress.Finish();
            PrintUndoSummary(stderr, s);
            return AskYesNo(s.resumes ? "Finish the interrupted undo?" : "Turn this volume back into NTFS?");
        };
    }
    int rc = kExitOk;
    try {
        UndoConversion(taken.handle, &progress, options);
        progress.Finish();
        if (args->dryRun) {
            std::printf("Dry run: nothing was written.\n");
            PrintUndoSummary(stdout, summary);
        } else {
            std::printf("%s\n", kUndoDoneText);
        }
    } catch (...) {
        progress.Finish();
        rc = ReportCaughtFailure();
    }
    ReleaseVolume(taken.handle);
    return rc;
}

int RunDropUndo(int argc, char** argv)
{
    const std::optional<Arguments> args = ParseArguments(argc, argv, kTakesYes | kTakesPartition);
    if (!args) {
        std::fputs(kDropUsage, stderr);
        return kExitUsage;
    }
    Taken taken = TakeVolume(*args, false);
    if (!taken.handle.IsOpen())
        return taken.stop;
    int rc = kExitOk;
    try {
        if (!args->yes && !AskYesNo("Delete NTFSUNDO.BIN? The volume can then no longer be turned back into NTFS.")) {
            std::fprintf(stderr, "Nothing was changed.\n");
            rc = kExitFailed;
        } else {
            CVolumeDevice device(taken.handle);
            const std::uint64_t freed = DropUndoFile(device);
            std::printf("NTFSUNDO.BIN was deleted: %s are free on FAT32 again.\n", ByteSize(freed).c_str());
        }
    } catch (...) {
        rc = ReportCaughtFailure();
    }
    ReleaseVolume(taken.handle);
    return rc;
}
