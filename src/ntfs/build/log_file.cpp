#include "ntfs/build/log_file.h"

#include <algorithm>

std::uint64_t LogFileBytes(std::uint64_t volumeBytes, std::uint32_t clusterBytes)
{
    constexpr std::uint64_t kMiB = 1024 * 1024;
    std::uint64_t bytes;
    // Tiny volumes get a short log; up to 200 MiB, 2 MiB; above, half a percent of the
    // volume, at most 64 MiB.
    if (volumeBytes < 3 * kMiB)
        bytes = 256 * 1024;
    else if (volumeBytes < 4 * kMiB)
        bytes = 512 * 1024;
    else if (volumeBytes < 5 * kMiB)
        bytes = 1 * kMiB;
    else if (volumeBytes < 200 * kMiB)
        bytes = 2 * kMiB;
    else
        bytes = std::min<std::uint64_t>(volumeBytes / 200, 64 * kMiB);
    return bytes / clusterBytes * clusterBytes;
}
