// One convertible volume as the wizard and `quorvex-cli list` show it, and the source that
// finds them (the system's block devices, or a fixed set in tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VolumeInfo {
    std::string path;        // the block device, e.g. /dev/sdb1
    std::string label;       // UTF-8; empty when the volume has none
    std::string fileSystem;  // "NTFS", "FAT12", "FAT16" or "FAT32"
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    bool spaceKnown = false;  // false when neither statvfs nor our readers could tell
    bool systemVolume = false;  // "/" is mounted from it
    std::string mountPoint;  // where it is mounted (the first of several); empty when it is not
    // A FAT32 volume that carries the undo file of its conversion from NTFS: it can be turned
    // back into the NTFS volume it was.
    bool canUndo = false;
    // A FAT32 volume that a conversion to FAT32 cut off in its last step left with its ready
    // mark: it is not offered for the conversion to NTFS until that one is finished.
    bool awaitsFinish = false;
};

class IVolumeSource {
public:
    virtual std::vector<VolumeInfo> Enumerate() = 0;
    virtual ~IVolumeSource() = default;
};

// The system's block devices: partitions, whole disks without partitions and loop devices
// with a backing file that this process can open for writing and whose file system is NTFS
// or FAT. Devices without a medium are passed over silently.
class CBlockVolumeSource : public IVolumeSource {
public:
    explicit CBlockVolumeSource(std::string sysClassBlock = "/sys/class/block", std::string devDir = "/dev");
    std::vector<VolumeInfo> Enumerate() override;

private:
    std::string sysClassBlock;
    std::string devDir;
};

// The volumes to offer for one direction, in the source's order: NTFS volumes to convert to
// FAT32 (`fromNtfs`), or FAT volumes to convert to NTFS. The system volume is never offered.
// The file-system name must begin with "NTFS" or "FAT", compared case-sensitively, so that
// an "exFAT" volume never qualifies. A volume that awaits the finish of a conversion to FAT32
// is no FAT volume to convert to NTFS.
std::vector<VolumeInfo> SelectVolumes(const std::vector<VolumeInfo>& all, bool fromNtfs);
