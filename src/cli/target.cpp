/*
 * Vets a command's target before the engine sees it, and turns a failure into a message on stderr
 * and an exit code. CheckTargetKind and PrepareTarget return nullopt when the command may go on;
 * otherwise the message is already printed and the caller just returns the code. PrepareTarget
 * runs its checks in a fixed order and stops at the first that fails. ReportFailure does the same
 * job for what goes wrong later, in the session itself.
 */
#include "cli/target.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "convert/face/failure_texts.h"
#include "device/partition_table.h"
#include "platform/system_volume.h"
#include "platform/unique_fd.h"

namespace {

// Called only for kinds already refused; a block device or regular file would fall to the default
// and be misnamed.
const char* Describe(PathKind kind)
{
    switch (kind) {
    case PathKind::kDirectory:
        return "a directory";
    case PathKind::kCharacterDevice:
        return "a character device";
    default:
        return "a special file";
    }
}

// The partition's range, when one is asked for; the exit code with a message when it is not
// there or its entry cannot be trusted.
std::optional<int> ResolvePartition(const std::string& target, std::optional<int> partition,
                                    std::optional<VolumeRange>* range)
{
    // Cleared first, so the range holds a value only after a partition was asked for and passed
    // its check.
    range->reset();
    if (!partition)
        return std::nullopt;
    UniqueFd fd(OpenVolumeFile(target, VolumeAccess::kReadOnly));
    if (!fd.IsOpen()) {
        std::fprintf(stderr, "quorvex-cli: cannot open '%s': %s\n", target.c_str(), std::strerror(errno));
        return kExitNoVolume;
    }
    // A file system sized by a faulty entry would count another partition's sectors as its own.
    const CheckedPartition checked = CheckPartition(fd.Get(), *partition);
    // A partition that is not there counts as no volume (exit 3); one that exists with a faulty
    // entry is refused (exit 1).
    if (checked.fault == PartitionFault::kMissing) {
        std::fprintf(stderr, "quorvex-cli: '%s' has no partition %d\n", target.c_str(), *partition);
        return kExitNoVolume;
    }
    if (checked.fault != PartitionFault::kNone) {
        std::fprintf(stderr, "quorvex-cli: %s\n", PartitionFaultText(target, *partition, checked).c_str());
        return kExitFailed;
    }
    *range = checked.range;
    return std::nullopt;
}

// A partition block device whose entry overlaps another or leaves the disk: false with a message.
bool CheckPartitionOfDevice(const std::string& target)
{
    const CheckedPartition checked = CheckPartitionDevice(target);
    if (checked.fault == PartitionFault::kNone)
        return true;
    // The user gave no number here, so the message takes the one the check found.
    std::fprintf(stderr, "quorvex-cli: %s\n", PartitionFaultText(target, checked.number, checked).c_str());
    return false;
}

}  // namespace

std::optional<int> CheckTargetKind(const std::string& target)
{
    std::optional<PathKind> kind = KindOfPath(target);
    if (!kind) {
        std::fprintf(stderr, "quorvex-cli: cannot open '%s': %s\n", target.c_str(), std::strerror(errno));
        return kExitNoVolume;
    }
    // Judged by kind before anything is opened, because opening a pipe would block.
    if (*kind != PathKind::kBlockDevice && *kind != PathKind::kRegularFile) {
        std::fprintf(stderr, "quorvex-cli: '%s' is not a volume: it is %s, not a block device or an image file.\n",
                     target.c_str(), Describe(*kind));
        return kExitNoVolume;
    }
    return std::nullopt;
}

std::optional<int> PrepareTarget(const std::string& target, std::optional<int> partition,
                                 std::optional<VolumeRange>* range, TargetUse use)
{
    if (auto stop = CheckTargetKind(target))
        return stop;
    if (use == TargetUse::kWrite) {
        // A nonzero result is itself the errno value, so it goes straight to strerror.
        if (int error = WriteAccessError(target)) {
            std::fprintf(stderr, "quorvex-cli: no write permission on '%s': %s; converting must write the volume.\n",
                         target.c_str(), std::strerror(error));
            return kExitNoVolume;
        }
    }
    if (auto stop = ResolvePartition(target, partition, range))
        return stop;
    // With --partition the entry was checked just above; without it the target may itself be a
    // partition device, whose entry needs the same check.
    if (!partition && !CheckPartitionOfDevice(target))
        return kExitFailed;
    // Not tied to `use`, so a dry run on the system volume is refused too.
    if (IsSystemVolume(target)) {
        std::fprintf(stderr, "'%s' is the system volume; it is never converted.\n", target.c_str());
        return kExitFailed;
    }
    return std::nullopt;
}

int ReportFailure(const SimpleException& failure, const std::string& target)
{
    std::fprintf(stderr, "%s\n", FailureText(failure, target, Wording::kCommandLine).c_str());
    // Exit 3 tells scripts the volume was not taken; every other failure is 1.
    return NotTaken(failure) ? kExitNoVolume : kExitFailed;
}
