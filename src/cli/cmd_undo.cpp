// quorvex-cli undo [--yes] [--dry-run] [--partition N] [--] TARGET
// quorvex-cli drop-undo [--yes] [--partition N] [--] TARGET
#include <cstdio>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/target.h"
#include "cli/terminal.h"
#include "convert/face/failure_texts.h"
#include "convert/face/operations.h"

namespace {

constexpr const char* kUndoUsage = "usage: quorvex-cli undo [--yes] [--dry-run] [--partition N] [--] TARGET\n";
constexpr const char* kDropUsage = "usage: quorvex-cli drop-undo [--yes] [--partition N] [--] TARGET\n";

// Serves both the question before an undo and the report of a dry run.
void PrintUndoSummary(std::FILE* out, const UndoSummary& s)
{
    std::fprintf(out, "Volume:            %s\n", s.path.c_str());
    std::fprintf(out, "Size:              %s\n", ByteSize(s.volumeBytes).c_str());
    std::fprintf(out, "Cluster size:      %u bytes\n", s.clusterBytes);
    // An undo that was already begun prints the waiting text in place of the undo file's size and
    // the sector count.
    if (s.resumes) {
        std::fprintf(out, "%s\n", kUndoWaitingText);
        return;
    }
    std::fprintf(out, "Undo file:         %s\n", ByteSize(s.undoFileBytes).c_str());
    std::fprintf(out, "Sectors restored:  %llu\n", static_cast<unsigned long long>(s.restoredSectors));
}

// The request both commands start from: the target checked, its partition, and the question
// asked when the volume is busy. The exit code when the command must stop there.
std::optional<int> Prepare(const Arguments& args, bool readOnly, UndoSessionRequest& request)
{
    request.path = args.target;
    request.dryRun = readOnly;
    // The range is written straight into the caller's request, which is complete only when this
    // function returns nullopt.
    if (auto stop = PrepareTarget(args.target, args.partition, &request.range,
                                  readOnly ? TargetUse::kReadOnly : TargetUse::kWrite))
        return stop;
    // Copied out of args so that the callback stored in the request does not depend on the
    // lifetime of the arguments.
    const bool yes = args.yes;
    request.ask = [yes](const std::string& question) { return yes || AskYesNo(question); };
    return std::nullopt;
}

}  // namespace

// Starts from Prepare, adds progress and the confirmation, and runs the session; drop-undo uses
// the same session with request.drop set.
int RunUndo(int argc, char** argv)
{
    const std::optional<Arguments> args = ParseArguments(argc, argv, kTakesYes | kTakesDryRun | kTakesPartition);
    if (!args) {
        std::fputs(kUndoUsage, stderr);
        return kExitUsage;
    }
    UndoSessionRequest request;
    if (auto stop = Prepare(*args, args->dryRun, request))
        return *stop;
    TerminalProgress progress;
    request.sink = &progress;
    // Neither --yes nor a dry run sets confirm: the first has answered in advance, the second
    // shows the summary afterwards.
    if (!args->yes && !args->dryRun) {
        request.confirm = [&](const UndoSummary& s) {
            progress.Finish();
            PrintUndoSummary(stderr, s);
            return AskYesNo(s.resumes ? kFinishUndoQuestion : kUndoQuestion);
        };
    }
    const UndoSessionOutcome outcome = RunUndoSession(*MakeVolumeEngine(), request);
    // Ends the progress display before any result or failure is printed, also when no confirmation
    // did so.
    progress.Finish();
    if (outcome.failure)
        return ReportFailure(*outcome.failure, args->target);
    if (args->dryRun) {
        std::printf("%s\n", kDryRunText);
        PrintUndoSummary(stdout, outcome.summary);
    } else {
        std::printf("%s\n", kUndoDoneText);
    }
    return kExitOk;
}

int RunDropUndo(int argc, char** argv)
{
    // There is no dry run here, so --dry-run is a usage error and Prepare below is told false,
    // which asks for the target for writing.
    const std::optional<Arguments> args = ParseArguments(argc, argv, kTakesYes | kTakesPartition);
    if (!args) {
        std::fputs(kDropUsage, stderr);
        return kExitUsage;
    }
    UndoSessionRequest request;
    if (auto stop = Prepare(*args, false, request))
        return *stop;
    // This flag is what sets the request apart from that of an undo.
    request.drop = true;
    // Asked once the volume is held, so that a yes is never spent on a volume that cannot be had.
    if (!args->yes) {
        // The callback returns no answer, so a no has to leave it as an exception, marked
        // kCancelled to tell it from a real error. With --yes it stays unset and the question is
        // skipped.
        request.taken = [] {
            if (!AskYesNo(kDropUndoQuestion))
                throw SimpleException("Nothing was changed.", FailureCause::kCancelled);
        };
    }
    // No progress sink is set for this command, so there is no display to finish afterwards.
    const UndoSessionOutcome outcome = RunUndoSession(*MakeVolumeEngine(), request);
    if (outcome.failure)
        return ReportFailure(*outcome.failure, args->target);
    // droppedBytes is read only after the failure check, so the size is reported just for a
    // session that succeeded.
    std::printf("%s\n", UndoDroppedText(ByteSize(outcome.droppedBytes)).c_str());
    return kExitOk;
}
