// quorvex-cli convert [--yes] [--dry-run] [--keep-undo] [--partition N] [--] TARGET
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/target.h"
#include "cli/terminal.h"
#include "convert/conversion_session.h"
#include "convert/driver.h"

namespace {

constexpr const char* kUsage = "usage: quorvex-cli convert [--yes] [--dry-run] [--keep-undo] [--partition N] [--] TARGET\n";

void PrintSummary(std::FILE* out, const ConversionSummary& s)
{
    std::fprintf(out, "Volume:            %s\n", s.path.c_str());
    if (s.finishesInterrupted) {
        // The NTFS volume may no longer be readable: only what the record of the last step says.
        std::fprintf(out, "Size:              %s\n", ByteSize(s.volumeBytes).c_str());
        std::fprintf(out, "Cluster size:      %u bytes (FAT32)\n", s.fatClusterBytes);
        for (const auto& w : s.warnings)
            std::fprintf(out, "%s\n", w.c_str());
        return;
    }
    std::fprintf(out, "Label:             %s\n", s.label.empty() ? "(none)" : s.label.c_str());
    std::fprintf(out, "Size:              %s\n", ByteSize(s.volumeBytes).c_str());
    std::fprintf(out, "Cluster size:      %u bytes (NTFS) -> %u bytes (FAT32)\n", s.ntfsClusterBytes, s.fatClusterBytes);
    std::fprintf(out, "Files:             %u\n", s.files);
    std::fprintf(out, "Directories:       %u\n", s.directories);
    std::fprintf(out, "Clusters to move:  %llu\n", static_cast<unsigned long long>(s.clustersToMove));
    std::fprintf(out, "Free after:        %s\n", ByteSize(s.freeBytesAfter).c_str());
    std::fprintf(out, "Interruptible:     %s\n",
                 s.interruptible ? "yes: until the last seconds the volume stays a whole NTFS volume"
                                 : "NO (see the warning below)");
    if (s.keepsUndo)
        std::fprintf(out, "Undo file:         NTFSUNDO.BIN, %s on FAT32 until it is dropped\n", ByteSize(s.undoBytes).c_str());
    else if (s.undoRefusal.empty())
        std::fprintf(out, "Undo file:         none (--keep-undo would take %s)\n", ByteSize(s.undoBytes).c_str());
    else
        std::fprintf(out, "Undo file:         cannot be kept: %s\n", s.undoRefusal.c_str());
    for (const auto& w : s.warnings)
        std::fprintf(out, "Warning: %s\n", w.c_str());
    for (const auto& d : s.dropped)
        std::fprintf(out, "Not kept on FAT32: %s\n", d.c_str());
}

}  // namespace

int RunConvert(int argc, char** argv)
{
    const std::optional<Arguments> args = ParseArguments(argc, argv, kTakesYes | kTakesDryRun | kTakesPartition | kTakesKeepUndo);
    if (!args) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const bool yes = args->yes, dryRun = args->dryRun;
    const std::optional<int> partition = args->partition;
    const std::string& target = args->target;

    SessionRequest request;
    request.path = target;
    request.dryRun = dryRun;
    request.keepUndo = args->keepUndo;
    if (auto stop = PrepareTarget(target, partition, &request.range, dryRun ? TargetUse::kReadOnly : TargetUse::kWrite))
        return *stop;
    TerminalProgress progress;
    request.sink = &progress;
    request.ask = [yes](const std::string& question) { return yes || AskYesNo(question); };
    if (!yes && !dryRun) {
        request.confirm = [&](const ConversionSummary& s) {
            progress.Finish();
            PrintSummary(stderr, s);
            return AskYesNo(s.finishesInterrupted ? "Finish the interrupted conversion to FAT32?"
                                                  : "Convert this volume to FAT32 in place?");
        };
    }
    const SessionOutcome outcome = RunConversionSession(*MakeVolumeEngine(), request);
    progress.Finish();
    if (outcome.lockFailure != LockFailure::kNone)
        return ReportLockFailure(target, outcome.lockFailure, outcome.lockError);
    if (outcome.failure) {
        std::fprintf(stderr, "%s\n", outcome.failure->message.c_str());
        return kExitFailed;
    }
    const ConversionSummary& summary = outcome.summary;
    if (dryRun) {
        std::printf("Dry run: nothing was written.\n");
        PrintSummary(stdout, summary);
        return kExitOk;
    }
    for (const auto& d : summary.dropped)
        std::printf("Not kept on FAT32: %s\n", d.c_str());
    for (const auto& d : summary.damaged)
        std::printf("Damaged (unreadable sectors are zeros): %s\n", d.c_str());
    if (summary.damaged.empty())
        return kExitOk;
    std::fprintf(stderr, "%s\n", kDamagedText);
    return kExitDamaged;
}
