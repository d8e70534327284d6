// quorvex-cli ls: every file and directory reachable from the root of an NTFS volume through
// the directory indexes, one line each: the path ("/" after a directory), a tab, the data size.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/target.h"
#include "convert/face/volume_contents.h"
#include "device/partition_table.h"
#include "device/volume_device.h"
#include "ntfs/layout.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"

namespace {

bool HasNtfsBootSector(int fd, std::uint64_t offset)
{
    unsigned char sector[kSectorSize];
    return ReadFully(fd, sector, sizeof sector, offset) &&
           std::memcmp(sector + ntfs::kBootOemId, ntfs::kOemId, sizeof ntfs::kOemId) == 0;
}

// The bare volume when sector 0 is an NTFS boot sector (or it waits for its conversion or its
// undo to be finished); otherwise the one such partition.
std::optional<VolumeRange> ChooseVolume(int fd, std::uint64_t length)
{
    if (HasNtfsBootSector(fd, 0) || FindPendingRun(fd, 0) != PendingRun::kNone)
        return VolumeRange {0, length};
    std::optional<VolumeRange> found;
    for (const PartitionEntry& entry : ReadPartitionTable(fd)) {
        if (!HasNtfsBootSector(fd, entry.range.offset) && FindPendingRun(fd, entry.range.offset) == PendingRun::kNone)
            continue;
        if (found)
            return std::nullopt;  // more than one: the caller must choose
        found = entry.range;
    }
    return found;
}

// The listing as it comes: files on stdout, what it may miss on stderr.
class PrintedListing : public IListingSink {
public:
    void Entry(const std::string& path, std::uint64_t size) override
    {
        std::fprintf(stdout, "%s\t%llu\n", path.c_str(), static_cast<unsigned long long>(size));
    }
    void Warning(const std::string& text) override { std::fprintf(stderr, "quorvex-cli ls: %s\n", text.c_str()); }
};

int Usage()
{
    std::fputs("usage: quorvex-cli ls [--partition N] [--] TARGET\n", stderr);
    return kExitUsage;
}

}  // namespace

int RunLs(int argc, char** argv)
{
    const std::optional<Arguments> args = ParseArguments(argc, argv, kTakesPartition);
    if (!args)
        return Usage();
    const std::optional<int> partitionNumber = args->partition;
    const char* target = args->target.c_str();
    // A pipe would block the open below; a directory is no volume either.
    if (auto stop = CheckTargetKind(target))
        return *stop;

    // Closed however the listing ends.
    const UniqueFd volume(OpenVolumeFile(target, VolumeAccess::kReadOnly));
    const int fd = volume.Get();
    if (!volume.IsOpen()) {
        std::fprintf(stderr, "quorvex-cli ls: cannot open %s: %s\n", target, std::strerror(errno));
        return kExitNoVolume;
    }
    std::optional<std::uint64_t> length = FileOrDeviceLength(fd);
    std::optional<VolumeRange> range;
    if (length)
        range = partitionNumber ? FindPartition(fd, *partitionNumber) : ChooseVolume(fd, *length);
    if (!range) {
        if (partitionNumber)
            std::fprintf(stderr, "quorvex-cli ls: %s has no partition %d\n", target, *partitionNumber);
        else
            std::fprintf(stderr, "quorvex-cli ls: %s is not an NTFS volume\n", target);
        return kExitFailed;
    }

    VolumeHandle handle;
    handle.fd = fd;
    handle.offset = range->offset;
    handle.length = range->length;
    handle.path = target;
    int result = kExitOk;
    // What `convert` or `undo` would do with the mark: finish it, or refuse a volume used since.
    if (const PendingRun pending = FindPendingRun(fd, range->offset); pending != PendingRun::kNone) {
        std::fprintf(stderr, "quorvex-cli ls: %s: %s\n", target, DescribePendingRun(handle, pending).c_str());
        result = kExitFailed;
    } else {
        PrintedListing listing;
        const ListingResult listed = ListNtfsVolume(handle, listing);
        if (listed == ListingResult::kNotNtfs) {
            std::fprintf(stderr, "quorvex-cli ls: %s is not an NTFS volume\n", target);
            result = kExitFailed;
        } else if (listed == ListingResult::kNoRoot) {
            std::fputs("quorvex-cli ls: Cannot read root directory of volume.\n", stderr);
            result = kExitFailed;
        }
    }
    return result;
}
