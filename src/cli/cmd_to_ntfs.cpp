// quorvex-cli to-ntfs [--yes] [--dry-run] [--partition N] [--] TARGET: FAT12/16/32 to NTFS in
// place, by the same engine as quorvex-to-ntfs, run here in this process.
#include <cstdio>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/target.h"
#include "cli/terminal.h"
#include "convert/face/failure_texts.h"
#include "convert/face/operations.h"

namespace {

constexpr const char* kUsage = "usage: quorvex-cli to-ntfs [--yes] [--dry-run] [--partition N] [--] TARGET\n";

// The caller picks the stream: stderr above the question in a real run, stdout for the plan that
// --dry-run was asked for.
void PrintSummary(std::FILE* out, const ConversionSummary& s)
{
    std::fprintf(out, "Volume:            %s\n", s.path.c_str());
    // A conversion being finished has only its path and warnings shown, without the "Warning:"
    // prefix; the size, cluster and file lines below are skipped.
    if (s.finishesInterrupted) {
        for (const auto& w : s.warnings)
            std::fprintf(out, "%s\n", w.c_str());
        return;
    }
    std::fprintf(out, "File system:       %s\n", s.fileSystem.c_str());
    std::fprintf(out, "Label:             %s\n", s.label.empty() ? "(none)" : s.label.c_str());
    std::fprintf(out, "Size:              %s\n", ByteSize(s.volumeBytes).c_str());
    std::fprintf(out, "Cluster size:      %u bytes (FAT) -> %u bytes (NTFS): %s\n", s.fatClusterBytes,
                 s.ntfsClusterBytes, s.clusterReason.c_str());
    std::fprintf(out, "Files:             %u\n", s.files);
    std::fprintf(out, "Directories:       %u\n", s.directories);
    std::fprintf(out, "Free after:        %s\n", ByteSize(s.freeBytesAfter).c_str());
    std::fprintf(out, "Interruptible:     yes: until its last sector is written the volume stays a whole FAT volume\n");
    for (const auto& w : s.warnings)
        std::fprintf(out, "Warning: %s\n", w.c_str());
}

}  // namespace

int RunToNtfs(int argc, char** argv)
{
    const std::optional<Arguments> args = ParseArguments(argc, argv, kTakesYes | kTakesDryRun | kTakesPartition);
    if (!args) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const bool yes = args->yes, dryRun = args->dryRun;
    const std::string& target = args->target;

    SessionRequest request;
    request.path = target;
    request.dryRun = dryRun;
    // request.range is filled only when --partition is given. A dry run asks for read access
    // alone, so a target without write permission can still be planned. On a stop the message is
    // already printed and only the exit code is passed on.
    if (auto stop = PrepareTarget(target, args->partition, &request.range, dryRun ? TargetUse::kReadOnly : TargetUse::kWrite))
        return *stop;
    TerminalProgress progress;
    request.sink = &progress;
    // With --yes the `||` short-circuits, so AskYesNo is not called and every question counts as
    // agreed.
    request.ask = [yes](const std::string& question) { return yes || AskYesNo(question); };
    // With --yes or --dry-run confirm stays unset, so no summary is shown before the session goes
    // on.
    if (!yes && !dryRun) {
        // Captures progress by reference, which holds because progress outlives the session call
        // below. Finish() comes first so that the summary does not run into a progress line still
        // being drawn.
        request.confirm = [&](const ConversionSummary& s) {
            progress.Finish();
            PrintSummary(stderr, s);
            return AskYesNo(s.finishesInterrupted ? "Finish the conversion to NTFS?" : "Convert this volume to NTFS in place?");
        };
    }
    const SessionOutcome outcome = RunConversionSession(*MakeToNtfsEngine(), request);
    progress.Finish();
    // Failure is tested before the dry run, so a plan that failed returns its error code and
    // prints no summary.
    if (outcome.failure)
        return ReportFailure(*outcome.failure, target);
    if (dryRun) {
        std::printf("%s\n", kDryRunText);
        PrintSummary(stdout, outcome.summary);
        return kExitOk;
    }
    // The engine ends a whole conversion with this text itself; a run that only finished or
    // found an NTFS volume ends with its own words, and the verdict follows them.
    if (progress.LastText() != kToNtfsSuccessText)
        std::fprintf(stderr, "%s\n", kToNtfsSuccessText);
    return kExitOk;
}
