// Total and free bytes of a volume: from the mounted file system, or, when it is not mounted,
// counted from the volume's own allocation data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct VolumeSpace {
    std::uint64_t totalBytes = 0;  // the clusters the file system manages
    std::uint64_t freeBytes = 0;
};

// statvfs of a mount point.
std::optional<VolumeSpace> MountedSpace(const std::string& mountPoint);

// NTFS: clusters from the boot sector; free ones are the zero bits of $Bitmap's data.
std::optional<VolumeSpace> NtfsSpace(const std::string& path);

// FAT12/16/32: data clusters from the boot sector; free ones are the zero entries of the
// first FAT.
std::optional<VolumeSpace> FatSpace(const std::string& path);
