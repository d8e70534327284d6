// quorvex-cli to-ntfs [--yes] [--] TARGET: FAT12/16/32 to NTFS through the system converter, its
// output streamed to stdout as it comes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/target.h"
#include "cli/terminal.h"
#include "platform/unique_fd.h"
#include "sysconv/system_converter.h"
#include "volumes/probe.h"

namespace {

constexpr const char* kUsage = "usage: quorvex-cli to-ntfs [--yes] [--] TARGET\n";

class StdoutOutput : public IConverterOutput {
public:
    void AppendOutput(const std::string& text) override
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
};

void PrintFailure(const SimpleException& failure)
{
    if (failure.kind != FailureKind::kSystemCall) {
        std::fputs("The converting is failed, more detail see the converter's output above.\n", stderr);
        return;
    }
    std::fprintf(stderr, "%s failed: %s\n", failure.message.c_str(), std::strerror(failure.code));
    if (failure.message == "CreateProcess")
        std::fprintf(stderr, "Is '%s' installed and on the search path (Debian package fstransform)?\n",
                     kConverterProgram);
}

}  // namespace

int RunToNtfs(int argc, char** argv)
{
    const std::optional<Arguments> args = ParseArguments(argc, argv, kTakesYes);
    if (!args) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const bool yes = args->yes;
    const std::string& target = args->target;

    std::optional<VolumeRange> range;
    if (auto stop = PrepareTarget(target, std::nullopt, &range, TargetUse::kWrite))
        return *stop;
    // The system converter opens the volume itself and may mount it, so it is not opened
    // exclusively here; the converter lock, held until the converter has ended, keeps other
    // runs off it (and it off a volume another run is converting) all the same.
    UniqueFd converterLock(TakeConverterLock(target, VolumeAccess::kReadWrite));
    if (!converterLock.IsOpen()) {
        const int error = errno;
        return ReportLockFailure(target, error == EWOULDBLOCK ? LockFailure::kInUse : LockFailure::kOpenFailed, error);
    }
    // The wizard offers only FAT volumes for this direction; so does the command line.
    const ProbeResult probe = ProbeVolume(target);
    if (probe.status != ProbeResult::kFound || !probe.fileSystem.starts_with("FAT")) {
        std::fprintf(stderr, "'%s' is not a FAT12, FAT16 or FAT32 volume.\n", target.c_str());
        return kExitFailed;
    }
    if (!yes) {
        std::fprintf(stderr, "Volume: %s\nFile system: %s\nLabel: %s\n", target.c_str(), probe.fileSystem.c_str(),
                     probe.label.empty() ? "(none)" : probe.label.c_str());
        if (!AskYesNo("Convert this volume to NTFS in place with " + std::string(kConverterProgram) + "?")) {
            std::fputs("Nothing was converted.\n", stderr);
            return kExitFailed;
        }
    }

    ConverterJob job {target, probe.label};
    job.maxCharsPerRead = SIZE_MAX;  // a terminal keeps everything the converter says
    StdoutOutput output;
    std::unique_ptr<SimpleException> failure;
    try {
        failure = RunSystemConverter(job, output);
    } catch (const std::bad_alloc&) {
        std::fputs("Out of memory. Please increase the RAM of your computer and try again.\n", stderr);
        return kExitFailed;
    }
    if (failure) {
        PrintFailure(*failure);
        return kExitFailed;
    }
    std::fputs("Converting is successful!\n", stderr);
    return kExitOk;
}
