/*
 * Computes an NTFS volume's space by counting the set bits of its cluster bitmap, which arrives in
 * pieces; clusters not counted as used are free.
 */
#include <bit>
#include <span>

#include "device/volume_device.h"
#include "ntfs/cluster_map.h"
#include "ntfs/ntfs_volume.h"
#include "volumes/volume_space.h"

std::optional<VolumeSpace> NtfsSpace(const std::string& path)
{
    CVolumeDevice device(path);
    if (!device.Open())
        return std::nullopt;
    CNTFSVolume volume(&device);
    const std::uint64_t clusters = NtfsClusterCount(volume);
    // Both totals run on across the pieces, so `count` knows at which cluster each byte starts.
    std::uint64_t counted = 0;
    std::uint64_t used = 0;
    const auto count = [&](std::span<const std::uint8_t> piece) {
        for (std::uint8_t b : piece) {
            // Bits past the last cluster of the final byte do not count.
            const std::uint64_t left = clusters - counted;
            // With 13 clusters the second byte has left = 5 and the mask 0x1F, which drops its top
            // three bits.
            if (left < 8)
                b &= static_cast<std::uint8_t>((1u << left) - 1);
            used += static_cast<unsigned>(std::popcount(b));
            counted += 8;
        }
    };
    if (ReadClusterBitmap(volume, count) != ClusterBitmapRead::kRead)
        return std::nullopt;
    return VolumeSpace {clusters * volume.clusterSize, (clusters - used) * volume.clusterSize};
}
