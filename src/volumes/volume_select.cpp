/*
 * Copies the volumes that fit one direction; awaitsFinish bars a volume only when FAT volumes are
 * asked for.
 */
#include "volumes/volume_info.h"

std::vector<VolumeInfo> SelectVolumes(const std::vector<VolumeInfo>& all, bool fromNtfs)
{
    const std::string prefix = fromNtfs ? "NTFS" : "FAT";
    std::vector<VolumeInfo> chosen;
    for (const auto& v : all) {
        if (!v.systemVolume && v.fileSystem.rfind(prefix, 0) == 0 && !(v.awaitsFinish && !fromNtfs))
            chosen.push_back(v);
    }
    return chosen;
}
