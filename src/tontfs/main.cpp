// quorvex-to-ntfs [--partition N] [--dry-run] [--force-unmount] [--] TARGET: converts a FAT12,
// FAT16 or FAT32 volume to NTFS in place. Like a system's own volume converter it names the
// volume, asks for its current label on standard input and goes on only when the answer
// matches; its steps and a percentage come as lines on standard output. Exit 0 only when the
// volume is NTFS with every file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "convert/face/failure_texts.h"
#include "convert/face/operations.h"
#include "crash/report_paths.h"
#include "device/partition_table.h"
#include "fat/entry_names.h"
#include "log/log.h"
#include "platform/system_volume.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/process.h"
#include "platform/volume.h"
#include "tontfs/line_progress.h"
#include "tontfs/options.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoVolume = 3;

constexpr const char* kUsage = "usage: quorvex-to-ntfs [--partition N] [--dry-run] [--force-unmount] [--] TARGET\n";

void PrintSummary(const ConversionSummary& s)
{
    if (s.finishesInterrupted) {
        for (const std::string& w : s.warnings)
            std::printf("%s\n", w.c_str());
        return;
    }
    std::printf("The type of the file system is %s.\n", s.fileSystem.c_str());
    std::printf("Volume label: %s\n", s.label.empty() ? "(none)" : s.label.c_str());
    std::printf("Files: %u, folders: %u\n", s.files, s.directories);
    std::printf("NTFS cluster size: %u bytes: %s.\n", s.ntfsClusterBytes, s.clusterReason.c_str());
    for (const std::string& w : s.warnings)
        std::printf("Warning: %s\n", w.c_str());
    std::fflush(stdout);
}

// The label as typed, without its line end; nullopt when standard input ended first.
std::optional<std::string> ReadAnswer()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool SameLabel(const std::string& typed, const std::string& label)
{
    // Labels are compared as NTFS compares names, as the system converter does.
    return FoldCase(Utf8ToUtf16(typed)) == FoldCase(Utf8ToUtf16(label));
}

int CheckTarget(const ConverterOptions& options, std::optional<VolumeRange>* range)
{
    const std::optional<PathKind> kind = KindOfPath(options.target);
    if (!kind || (*kind != PathKind::kBlockDevice && *kind != PathKind::kRegularFile)) {
        std::fprintf(stderr, "'%s' is not a volume: %s\n", options.target.c_str(),
                     kind ? "not a block device or an image file" : std::strerror(errno));
        return kExitNoVolume;
    }
    if (options.partition) {
        UniqueFd fd(OpenVolumeFile(options.target, VolumeAccess::kReadOnly));
        if (fd.IsOpen())
            *range = FindPartition(fd.Get(), *options.partition);
        if (!*range) {
            std::fprintf(stderr, "'%s' has no partition %d.\n", options.target.c_str(), *options.partition);
            return kExitNoVolume;
        }
    }
    return kExitOk;
}

int Run(const ConverterOptions& options)
{
    SessionRequest request;
    request.path = options.target;
    request.dryRun = options.dryRun;
    if (const int stop = CheckTarget(options, &request.range))
        return stop;
    LineProgress progress;
    request.sink = &progress;
    // Asked only when the volume is busy: forced free with --force-unmount, left alone otherwise.
    request.ask = [&options](const std::string&) { return options.forceUnmount; };
    request.confirm = [&](const ConversionSummary& s) {
        PrintSummary(s);
        if (s.finishesInterrupted)
            return true;
        std::printf("Enter the current volume label for %s: ", options.target.c_str());
        std::fflush(stdout);
        const std::optional<std::string> typed = ReadAnswer();
        // A terminal shows what was typed; a pipe (the wizard's runner, a script) does not, and
        // the transcript should read as a dialogue.
        if (typed && ::isatty(STDIN_FILENO) == 0)
            std::printf("%s", typed->c_str());
        std::printf("\n");
        if (!typed || !SameLabel(*typed, s.label)) {
            std::fflush(stdout);
            std::fprintf(stderr, "The volume label you entered is not the label of the volume; nothing was converted.\n");
            return false;
        }
        return true;
    };
    std::printf("Volume: %s\n", options.target.c_str());
    std::fflush(stdout);
    const SessionOutcome outcome = RunConversionSession(*MakeToNtfsEngine(), request);
    if (outcome.failure) {
        std::fflush(stdout);
        // A label typed wrong was said where it was asked.
        if (outcome.failure->cause != FailureCause::kCancelled)
            std::fprintf(stderr, "%s\n", FailureText(*outcome.failure, options.target, Wording::kConverter).c_str());
        return NotTaken(*outcome.failure) ? kExitNoVolume : kExitFailed;
    }
    if (options.dryRun) {
        PrintSummary(outcome.summary);
        std::printf("%s\n", kDryRunText);
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    Utf8Arguments arguments(argc, argv);
    UseUtf8Console();
    const std::optional<ConverterOptions> options = ParseConverterOptions(arguments.Count(), arguments.Values());
    if (!options) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // The log goes where the program keeps its logs, never into the folder it was started from;
    // a dry run keeps none.
    const std::string logDirectory = options->dryRun ? std::string() : ReportDirectory();
    SetDefaultLogFile(logDirectory.empty() ? std::string() : logDirectory + "quorvex-to-ntfs.log");
    try {
        return Run(*options);
    } catch (const std::bad_alloc&) {
        std::printf("%s\n", kOutOfMemoryText);
    } catch (const std::exception& e) {
        std::printf("The conversion stopped on an unexpected error: %s\n", e.what());
    }
    return kExitFailed;
}
