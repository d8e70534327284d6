// Which clusters the NTFS volume itself uses, from its allocation bitmap ($Bitmap): writes
// before the commit go only where NTFS does not look, so the volume stays whole until then.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class CNTFSVolume;
class IProgressInfor;

enum class ClusterBitmapRead {
    kRead,
    kNotNtfs,     // the boot sector is not one we follow
    kMissing,     // no $Bitmap record, no data, or data too short for the volume's clusters
    kUnreadable,  // a piece of it could not be read
};

// Reads the allocation bitmap ($Bitmap's data) of `volume` from its start, handing it over in
// pieces of at most 1 MiB in order; together the pieces hold exactly one bit per cluster,
// rounded up to whole bytes. Stops at the first piece that cannot be read.
ClusterBitmapRead ReadClusterBitmap(CNTFSVolume& volume,
                                    const std::function<void(std::span<const std::uint8_t>)>& piece);

// Clusters of the volume, from its boot sector.
std::uint64_t NtfsClusterCount(const CNTFSVolume& volume);
// The bytes of its allocation bitmap: a bit a cluster, rounded up to whole bytes.
inline std::uint64_t NtfsBitmapBytes(const CNTFSVolume& volume)
{
    return (NtfsClusterCount(volume) + 7) / 8;
}

class NtfsClusterMap {
public:
    // Reads the $Bitmap file, telling `progress` (may be null) how far it got; nullopt when it
    // cannot be read whole.
    static std::optional<NtfsClusterMap> Read(CNTFSVolume& volume, IProgressInfor* progress = nullptr);
    NtfsClusterMap(std::vector<std::uint8_t> bits_, std::uint64_t clusters_, std::uint32_t sectorsPerCluster_)
        : bits(std::move(bits_)), clusters(clusters_), sectorsPerCluster(sectorsPerCluster_)
    {
    }

    // A cluster the bitmap does not cover counts as used.
    bool InUse(std::uint64_t cluster) const
    {
        return cluster >= clusters || (bits[cluster / 8] >> (cluster % 8)) & 1;
    }
    // Every cluster of [first, first + count) is free.
    bool AllFree(std::uint64_t first, std::uint64_t count) const;
    std::uint64_t Clusters() const { return clusters; }
    std::uint32_t SectorsPerCluster() const { return sectorsPerCluster; }
    // The first cluster from `from` on that is in use, or Clusters() when there is none before
    // the end of the map; whole 64-bit words of free clusters are passed over at once.
    std::uint64_t NextInUse(std::uint64_t from) const
    {
        std::uint64_t c = from;
        while (c < clusters) {
            if (c % 64 == 0 && c + 64 <= clusters) {
                std::uint64_t word = 0;
                for (unsigned i = 0; i < 8; ++i)
                    word |= std::uint64_t {bits[static_cast<std::size_t>(c / 8 + i)]} << (8 * i);
                if (word == 0) {
                    c += 64;
                    continue;
                }
            }
            if (InUse(c))
                return c;
            ++c;
        }
        return clusters;
    }
    // The map's bytes, a set bit for each cluster in use, cluster 0 the low bit of byte 0.
    std::span<const std::uint8_t> Bits() const { return bits; }
    // Every 512-byte sector of [first, first + count) lies in a free cluster.
    bool SectorsFree(std::uint64_t first, std::uint64_t count) const
    {
        return count == 0 || AllFree(first / sectorsPerCluster, (first + count - 1) / sectorsPerCluster - first / sectorsPerCluster + 1);
    }

private:
    std::vector<std::uint8_t> bits;
    std::uint64_t clusters;
    std::uint32_t sectorsPerCluster;
};
