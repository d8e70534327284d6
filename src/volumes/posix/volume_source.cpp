#include <cerrno>
#include <fstream>

#include "log/log.h"
#include "platform/system_volume.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"
#include "volumes/block_devices.h"
#include "volumes/commit_mark.h"
#include "volumes/probe.h"
#include "volumes/undo_mark.h"
#include "volumes/volume_info.h"
#include "volumes/volume_space.h"

namespace {

// A volume the list offers must open for reading and writing.
bool OpensForWriting(const std::string& path)
{
    return UniqueFd(OpenVolumeFile(path, VolumeAccess::kReadWrite)).IsOpen();
}

std::uint64_t DeviceBytes(const std::string& sysDevice)
{
    std::ifstream in(sysDevice + "/size");
    std::uint64_t sectors = 0;
    in >> sectors;
    return sectors * 512;  // sysfs counts 512-byte units whatever the device's sector size
}

std::optional<VolumeSpace> SpaceOf(const VolumeInfo& v)
{
    if (!v.mountPoint.empty())
        return MountedSpace(v.mountPoint);
    if (v.fileSystem == "NTFS")
        return NtfsSpace(v.path);
    if (v.fileSystem.rfind("FAT", 0) == 0)
        return FatSpace(v.path);
    return std::nullopt;
}

}  // namespace

CBlockVolumeSource::CBlockVolumeSource(std::string sysClassBlock_, std::string devDir_)
    : sysClassBlock(std::move(sysClassBlock_)), devDir(std::move(devDir_))
{
}

std::vector<VolumeInfo> CBlockVolumeSource::Enumerate()
{
    std::vector<VolumeInfo> volumes;
    for (const auto& name : ListBlockCandidates(sysClassBlock)) {
        VolumeInfo v;
        v.path = devDir + "/" + name;
        if (!OpensForWriting(v.path))
            continue;
        ProbeResult probe = ProbeVolume(v.path);
        if (probe.status == ProbeResult::kFailed)
            LogWarning("%s, GetVolumeInformation last error %d.", v.path.c_str(), probe.error);
        if (probe.status != ProbeResult::kFound || probe.fileSystem.empty())
            continue;
        v.fileSystem = probe.fileSystem;
        v.label = probe.label;
        v.systemVolume = IsSystemVolume(v.path);
        if (auto points = MountPointsOf(v.path); !points.empty())
            v.mountPoint = points.front();
        errno = 0;
        if (auto space = SpaceOf(v)) {
            v.totalBytes = space->totalBytes;
            v.freeBytes = space->freeBytes;
            v.spaceKnown = true;
        } else {
            // The row stays; its free space is shown as 0 and its size as the device's.
            LogWarning("GetDiskFreeSpaceEx last error, %d", errno);
            v.totalBytes = DeviceBytes(sysClassBlock + "/" + name);
        }
        // Only a conversion to FAT32 leaves an undo file; a mounted volume is read as it lies
        // on the device, which is enough for a mark.
        if (v.fileSystem == "FAT32") {
            v.awaitsFinish = VolumeAwaitsFinish(v.path);
            v.canUndo = FatVolumeCarriesUndo(v.path);
        }
        volumes.push_back(std::move(v));
    }
    return volumes;
}
