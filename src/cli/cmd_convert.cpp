// quorvex-cli convert [--yes] [--dry-run] [--keep-undo] [--drop-stale-record] [--partition N] [--] TARGET
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/json_text.h"
#include "cli/target.h"
#include "cli/terminal.h"
#include "convert/face/failure_texts.h"
#include "convert/face/operations.h"

namespace {

// Printed to stderr whenever the command line is rejected; adjacent string literals join into one,
// so the text ends in a single newline.
constexpr const char* kUsage =
    "usage: quorvex-cli convert [--yes] [--dry-run] [--json] [--keep-undo] [--drop-stale-record] [--partition N] "
    "[--] TARGET\n";

// Builds a JSON array. The separator goes in front of every item but the first, so an empty list
// gives [] and two items give one comma with none trailing.
std::string JsonList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + JsonString(items[i]);
    return out + "]";
}

// What the confirmation shows, for scripts: the shape is in the manual page.
void PrintSummaryJson(const ConversionSummary& s, const std::string& target, const std::string* refusal)
{
    // A refused volume is named by the target as the user gave it, since the summary belongs to a
    // session that failed; otherwise the path comes from the summary.
    std::printf("{\n  \"device\": %s,\n", JsonString(refusal ? target : s.path).c_str());
    if (refusal) {
        std::printf("  \"refused\": true,\n  \"reason\": %s\n}\n", JsonString(*refusal).c_str());
        // A refusal is a complete object of three keys, closed above; the summary's figures are
        // left out rather than printed as if they had been measured.
        return;
    }
    std::printf("  \"refused\": false,\n  \"finishesInterrupted\": %s,\n  \"label\": %s,\n",
                s.finishesInterrupted ? "true" : "false", JsonString(s.label).c_str());
    // The casts make the 64-bit arguments match %llu, which printf cannot check or convert by
    // itself.
    std::printf("  \"sizeBytes\": %llu,\n  \"clusterBytesBefore\": %u,\n  \"clusterBytesAfter\": %u,\n",
                static_cast<unsigned long long>(s.volumeBytes), s.ntfsClusterBytes, s.fatClusterBytes);
    std::printf("  \"files\": %u,\n  \"directories\": %u,\n  \"clustersToMove\": %llu,\n  \"freeBytesAfter\": %llu,\n",
                s.files, s.directories, static_cast<unsigned long long>(s.clustersToMove),
                static_cast<unsigned long long>(s.freeBytesAfter));
    // An empty undoRefusal becomes a bare null, not an empty string, so a script can test for it
    // directly. undoBytes is written in either case.
    std::printf("  \"interruptible\": %s,\n  \"undoBytes\": %llu,\n  \"undoRefusal\": %s,\n",
                s.interruptible ? "true" : "false", static_cast<unsigned long long>(s.undoBytes),
                s.undoRefusal.empty() ? "null" : JsonString(s.undoRefusal).c_str());
    std::printf("  \"warnings\": %s,\n  \"notKept\": %s\n}\n", JsonList(s.warnings).c_str(),
                JsonList(s.dropped).c_str());
}

// The caller picks the stream: stderr ahead of the confirmation question, stdout for the result of
// a dry run.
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
    // Three cases, in this order: the undo file will be kept; it was not asked for but could be,
    // so its price is shown; or it cannot be kept, and the reason is shown.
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
    // --json belongs to the dry run only, --drop-stale-record to this command only; they are
    // taken here so the shared parser stays as it is.
    bool json = false, dropStale = false;
    std::vector<char*> kept;
    // Index 0 is the command's name, which ParseArguments expects, so it is kept whatever it says.
    for (int i = 0; i < argc; ++i) {
        // Everything from the -- on is passed through untouched, the -- included. With "convert
        // --dry-run --json -- --json" the first --json sets the flag and the second survives as
        // the TARGET.
        if (std::strcmp(argv[i], "--") == 0) {
            kept.insert(kept.end(), argv + i, argv + argc);
            break;
        }
        if (i > 0 && std::strcmp(argv[i], "--json") == 0)
            json = true;
        else if (i > 0 && std::strcmp(argv[i], "--drop-stale-record") == 0)
            dropStale = true;
        else
            kept.push_back(argv[i]);
    }
    // From here argc and argv describe the filtered list. It borrows the caller's strings and has
    // no closing null pointer, so argc alone bounds it, and kept must neither grow nor go away
    // while argv is used.
    argc = static_cast<int>(kept.size());
    argv = kept.data();
    const std::optional<Arguments> args = ParseArguments(argc, argv, kTakesYes | kTakesDryRun | kTakesPartition | kTakesKeepUndo);
    // --json without --dry-run is a usage error, caught before the target is touched.
    if (!args || (json && !args->dryRun)) {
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
    request.dropStaleRecord = dropStale;
    // Only the benchmarks set these, to measure what the journal and the read-back cost.
    request.journal = std::getenv("QUORVEX_BENCH_NO_JOURNAL") == nullptr;
    // Only the variable's presence counts: set to 0 or to nothing, it still turns the step off.
    request.readBackFirst = std::getenv("QUORVEX_BENCH_NO_READBACK") == nullptr;
    // A value here is the exit code to end with; otherwise request.range has been passed for
    // filling in. A dry run asks for read-only use.
    if (auto stop = PrepareTarget(target, partition, &request.range, dryRun ? TargetUse::kReadOnly : TargetUse::kWrite))
        return *stop;
    // The request holds this object's address and the callbacks below refer to it, so it must
    // outlive the session.
    TerminalProgress progress;
    request.sink = &progress;
    request.ask = [yes](const std::string& question) { return yes || AskYesNo(question); };
    // With --yes or --dry-run both callbacks stay unset. They close the progress display before
    // writing, so that the question starts on its own.
    if (!yes && !dryRun) {
        request.askDropStale = [&](const std::string& question) {
            progress.Finish();
            std::fprintf(stderr, "%s\n", kStaleRecordFoundText);
            return AskYesNo(question);
        };
        request.confirm = [&](const ConversionSummary& s) {
            progress.Finish();
            PrintSummary(stderr, s);
            return AskYesNo(s.finishesInterrupted ? kFinishConversionQuestion
                                                  : "Convert this volume to FAT32 in place?");
        };
    }
    // The engine is a temporary that lives until the end of this statement, which covers the whole
    // session.
    const SessionOutcome outcome = RunConversionSession(*MakeVolumeEngine(), request);
    progress.Finish();
    if (outcome.failure) {
        const int rc = ReportFailure(*outcome.failure, target);
        // The refusal object goes to stdout besides the message already reported, and does not
        // alter the exit code. Failures that NotTaken picks out get no object.
        if (json && !NotTaken(*outcome.failure))
            PrintSummaryJson(outcome.summary, target, &outcome.failure->message);
        return rc;
    }
    const ConversionSummary& summary = outcome.summary;
    // Tested before dryRun because --json implies it: the other order would print the plain text
    // instead.
    if (json) {
        PrintSummaryJson(summary, target, nullptr);
        return kExitOk;
    }
    if (dryRun) {
        std::printf("%s\n", kDryRunText);
        PrintSummary(stdout, summary);
        return kExitOk;
    }
    for (const auto& d : summary.dropped)
        std::printf("Not kept on FAT32: %s\n", d.c_str());
    for (const auto& d : summary.damaged)
        std::printf("Damaged (unreadable sectors are zeros): %s\n", d.c_str());
    // Damaged files do not undo the conversion, but they get an exit code of their own, so a
    // script can tell this result from a full success.
    if (summary.damaged.empty())
        return kExitOk;
    std::fprintf(stderr, "%s\n", kDamagedText);
    return kExitDamaged;
}
