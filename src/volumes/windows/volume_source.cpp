/*
 * Builds the volume list from the drive letters in use. Each letter passes a chain of filters,
 * from the drive type through a trial open for writing to the probe, and only a volume that
 * survives them gets its space and marks filled in. The path kept for a volume is the bare "C:",
 * while GetDriveTypeA and MountedSpace are given the root "C:\".
 */
#include <windows.h>

#include "log/log.h"
#include "platform/system_volume.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"
#include "volumes/commit_mark.h"
#include "volumes/probe.h"
#include "volumes/undo_mark.h"
#include "volumes/volume_info.h"
#include "volumes/volume_space.h"

CBlockVolumeSource::CBlockVolumeSource(std::string sysClassBlock_, std::string devDir_)
    : sysClassBlock(std::move(sysClassBlock_)), devDir(std::move(devDir_))
{
}

std::vector<VolumeInfo> CBlockVolumeSource::Enumerate()
{
    std::vector<VolumeInfo> volumes;
    const DWORD drives = ::GetLogicalDrives();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // Bit 0 stands for A, so C is bit 2 and its mask is 4.
        if (!(drives & (1u << (letter - 'A'))))
            continue;
        const std::string root = std::string(1, letter) + ":\\";
        const UINT type = ::GetDriveTypeA(root.c_str());
        // Disks and sticks only: no optical drive, network share or RAM disk is converted.
        if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE)
            continue;
        VolumeInfo v;
        v.path = std::string(1, letter) + ":";
        // Only a volume this process may open for reading and writing is offered.
        if (!UniqueFd(OpenVolumeFile(v.path, VolumeAccess::kReadWrite)).IsOpen())
            continue;
        ProbeResult probe = ProbeVolume(v.path);
        // A card reader without a card: passed over silently.
        if (probe.status == ProbeResult::kFailed)
            LogWarning("%s, GetVolumeInformation last error %d.", root.c_str(), probe.error);
        // An exFAT volume has a name and stays in this list; SelectVolumes leaves it out.
        if (probe.status != ProbeResult::kFound || probe.fileSystem.empty())
            continue;
        v.fileSystem = probe.fileSystem;
        v.label = probe.label;
        v.systemVolume = IsSystemVolume(v.path);
        v.mountPoint = root;
        if (auto space = MountedSpace(root)) {
            v.totalBytes = space->totalBytes;
            v.freeBytes = space->freeBytes;
            v.spaceKnown = true;
        } else {
            // The volume is still listed, with both byte counts at 0 and spaceKnown false.
            LogWarning("GetDiskFreeSpaceEx last error, %d", static_cast<int>(::GetLastError()));
        }
        if (v.fileSystem == "FAT32") {
            v.awaitsFinish = VolumeAwaitsFinish(v.path);
            v.canUndo = FatVolumeCarriesUndo(v.path);
        }
        volumes.push_back(std::move(v));
    }
    return volumes;
}
