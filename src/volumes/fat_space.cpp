/*
 * Computes a FAT volume's space from the device itself: the checked boot sector gives the
 * geometry, and CountFreeClusters fetches what it needs through a callback that reads from the
 * same descriptor.
 */
#include "fat/boot_record.h"
#include "fat/fat_chains.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"
#include "volumes/volume_space.h"

std::optional<VolumeSpace> FatSpace(const std::string& path)
{
    UniqueFd fd(OpenVolumeFile(path, VolumeAccess::kReadOnly));
    if (fd.Get() < 0)
        return std::nullopt;
    std::uint8_t sector[fat32::kSectorBytes];
    if (!ReadFully(fd.Get(), sector, sizeof sector, 0))
        return std::nullopt;
    const std::optional<BootGeometry> g = CheckedBootGeometry(std::span<const std::uint8_t, fat32::kSectorBytes>(sector));
    if (!g)
        return std::nullopt;
    const std::optional<std::uint64_t> free = CountFreeClusters(
        *g, [&fd](std::uint64_t offset, std::uint8_t* into, std::size_t bytes) { return ReadFully(fd.Get(), into, bytes, offset); });
    if (!free)
        return std::nullopt;
    // Widened to 64 bits before multiplying; 512-byte sectors, 8 to a cluster, make 4096 bytes.
    const std::uint64_t clusterBytes = std::uint64_t {g->bytesPerSector} * g->sectorsPerCluster;
    return VolumeSpace {std::uint64_t {g->ClusterCount()} * clusterBytes, *free * clusterBytes};
}
