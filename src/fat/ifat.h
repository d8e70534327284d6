// The FAT side of a conversion as the directory writer and the resident-data writer see it:
// cluster size, chains of free clusters, whole-cluster writes and the NTFS-to-FAT cluster
// mapping. NFat serves conversions that keep the cluster size, NBitmap those that grow it.
#pragma once

#include <cstdint>
#include <vector>

class IFat {
public:
    // Bytes per FAT cluster.
    virtual std::uint32_t GetClusterBytes() = 0;
    // Takes `count` free clusters, links them into one chain ending with the end-of-chain
    // mark, and returns their numbers in chain order. Throws SimpleException when the data
    // area has too few free clusters.
    virtual std::vector<std::uint32_t> AllocChain(std::uint32_t count) = 0;
    // Writes `count` whole clusters from `buffer` to the data area from FAT cluster `cluster`
    // on. A failed write is logged and throws SimpleException with the device's error: the
    // conversion stops there.
    virtual void WriteClusters(const void* buffer, std::uint32_t cluster, std::uint32_t count) = 0;
    // The FAT cluster that holds NTFS cluster `lcn` (only its low 32 bits count). For a
    // cluster in front of the data area the value is the implementation's.
    virtual std::int64_t ToFatCluster(std::uint64_t lcn) = 0;
    // 512-byte sectors per FAT cluster.
    std::uint32_t ClusterSectors() { return GetClusterBytes() / 512u; }
    virtual ~IFat() = default;
};
