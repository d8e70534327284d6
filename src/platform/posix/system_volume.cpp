#include "platform/system_volume.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "platform/volume.h"

namespace {

// The device number of the file system holding `file`.
bool DeviceOf(const char* file, dev_t* dev)
{
    struct stat st {};
    if (::stat(file, &st) != 0)
        return false;
    *dev = st.st_dev;
    return true;
}

// True when the volume at `path` is the file system whose device number is `dev`: a block
// device with that number, or any volume mounted where `dev` is mounted.
bool IsVolumeOf(const std::string& path, dev_t dev)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (S_ISBLK(st.st_mode) && st.st_rdev == dev)
        return true;
    for (const auto& point : MountPointsOf(path)) {
        dev_t mounted = 0;
        if (DeviceOf(point.c_str(), &mounted) && mounted == dev)
            return true;
    }
    return false;
}

}  // namespace

bool IsSystemVolume(const std::string& path)
{
    dev_t root = 0;
    return DeviceOf("/", &root) && IsVolumeOf(path, root);
}

bool HoldsRunningExecutable(const std::string& path)
{
    dev_t exe = 0;
    return DeviceOf("/proc/self/exe", &exe) && IsVolumeOf(path, exe);
}
