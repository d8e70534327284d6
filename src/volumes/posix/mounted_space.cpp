/*
 * Takes the space from statvfs, whose block counts are in units of f_frsize; f_bfree includes
 * blocks reserved for privileged users.
 */
#include <sys/statvfs.h>

#include "volumes/volume_space.h"

std::optional<VolumeSpace> MountedSpace(const std::string& mountPoint)
{
    struct statvfs st {};
    if (::statvfs(mountPoint.c_str(), &st) != 0)
        return std::nullopt;
    return VolumeSpace {static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                        static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize};
}
