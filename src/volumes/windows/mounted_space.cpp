/*
 * Asks Windows for the space; of the two free counts it returns the whole volume's, not the one
 * limited by the caller's quota.
 */
#include <windows.h>

#include "platform/text.h"
#include "volumes/volume_space.h"

std::optional<VolumeSpace> MountedSpace(const std::string& mountPoint)
{
    const std::u16string root = Utf8ToUtf16(mountPoint);
    ULARGE_INTEGER available {}, total {}, free {};
    if (!::GetDiskFreeSpaceExW(std::wstring(root.begin(), root.end()).c_str(), &available, &total, &free))
        return std::nullopt;
    return VolumeSpace {static_cast<std::uint64_t>(total.QuadPart), static_cast<std::uint64_t>(free.QuadPart)};
}
