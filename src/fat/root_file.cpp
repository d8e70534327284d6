/*
 * Finds a file in a FAT32 root directory by reading sectors straight from the device, follows
 * cluster chains and prepares their release. The boot record gives the geometry, the first FAT
 * gives the root's chain, and the directory sectors are then scanned in chain order. The geometry
 * found travels with the result, so a caller can pass it on to read the file's own chain and then
 * to free it. Nothing is written here: freeing yields edited sector images for the caller to
 * write.
 */
#include "fat/root_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/boot_record.h"
#include "fat/dir_entry.h"
#include "fat/fat_entry_codec.h"
#include "fat/layout.h"
#include "platform/le.h"

using namespace fat32;

namespace {

void ReadSector(CVolumeDevice& device, std::uint64_t sector, std::uint8_t* into)
{
    if (!device.ReadSectors(into, sector, 1))
        ThrowReadFailure(device, sector);
}

// The geometry of a FAT32 boot record we can follow; nullopt for anything else.
std::optional<BootGeometry> Fat32Geometry(CVolumeDevice& device)
{
    std::array<std::uint8_t, kSectorBytes> boot {};
    ReadSector(device, 0, boot.data());
    return CheckedFat32Geometry(boot, device.GetSectorCount());
}

// The entries of the first FAT, one sector kept at a time.
class FatReader {
public:
    FatReader(CVolumeDevice& device_, const BootGeometry& g_) : device(device_), g(g_) {}

    // Keeps the last FAT sector read, so links that stay within one sector cost a single read.
    // Cluster 300 is entry 44 of the FAT's sector 2, at 128 entries per sector.
    std::uint32_t Next(std::uint32_t cluster)
    {
        const std::uint64_t sector = g.reservedSectors + cluster / kFatEntriesPerSector;
        if (sector != loaded) {
            ReadSector(device, sector, bytes.data());
            loaded = sector;
        }
        return DecodeFatEntry(bytes, FatType::kFat32, cluster % kFatEntriesPerSector);
    }

private:
    CVolumeDevice& device;
    BootGeometry g;
    std::array<std::uint8_t, kSectorBytes> bytes {};
    // All ones matches no real FAT sector, so the first call has to read.
    std::uint64_t loaded = ~std::uint64_t {0};
};

}  // namespace

std::vector<std::uint32_t> ReadChain(CVolumeDevice& device, const BootGeometry& g, std::uint32_t first,
                                     std::uint64_t limit)
{
    FatReader fat(device, g);
    std::vector<std::uint32_t> chain;
    const std::uint64_t last = std::uint64_t {g.ClusterCount()} + 1;
    // A chain without a loop cannot hold more clusters than the volume has, so this cap also stops
    // a loop, whatever limit the caller gave.
    limit = std::min<std::uint64_t>(limit, g.ClusterCount());
    for (std::uint32_t c = first;;) {
        // Tested before the cluster is stored or looked up, so a link to a free entry (0) or past
        // the data area discards the whole chain instead of returning part of it.
        if (c < kFirstDataCluster || c > last || chain.size() >= limit)
            return {};
        chain.push_back(c);
        const std::uint32_t next = fat.Next(c);
        if (ClassifyFatEntry(FatType::kFat32, next, g.ClusterCount() + 1) == FatLink::kEnd)
            return chain;
        c = next;
    }
}

std::optional<RootFile> FindRootFile(CVolumeDevice& device, const ShortName11& name)
{
    const std::optional<BootGeometry> g = Fat32Geometry(device);
    if (!g)
        return std::nullopt;
    // A root directory of more than 64 Ki entries is not one we wrote; stop there.
    const std::uint64_t maxClusters = std::max<std::uint64_t>(1, (65536 * kDirEntryBytes) / (g->sectorsPerCluster * kSectorBytes));
    // With 8 sectors per cluster the bound is 2,097,152 / 4096 = 512 clusters. A chain that fails
    // comes back empty, and the file then counts as not found.
    const std::vector<std::uint32_t> root = ReadChain(device, *g, g->rootCluster, maxClusters);
    std::array<std::uint8_t, kSectorBytes> sector {};
    for (std::uint32_t cluster : root) {
        const std::uint64_t first = g->ClusterSector(cluster);
        for (std::uint32_t s = 0; s < g->sectorsPerCluster; ++s) {
            ReadSector(device, first + s, sector.data());
            for (std::uint32_t off = 0; off < kSectorBytes; off += kDirEntryBytes) {
                ByteView e(sector.data() + off, kDirEntryBytes);
                const std::uint8_t lead = e.u8(kDirName);
                // The end marker closes the whole directory, not just this sector; bytes after it
                // may be stale.
                if (lead == kDirEndMarker)
                    return std::nullopt;
                const std::uint8_t attributes = e.u8(kDirAttr);
                if (lead == kDirDeletedMarker || attributes == kAttrLongName ||
                    (attributes & (kAttrVolumeId | kAttrDirectory)) != 0)
                    continue;
                // A comparison of raw bytes: letter case and space padding must match the stored
                // name.
                if (!std::equal(name.begin(), name.end(), sector.data() + off))
                    continue;
                RootFile file;
                file.firstCluster = DirEntryFirstCluster(e, FatType::kFat32);
                file.size = e.u32(kDirFileSize);
                file.attributes = attributes;
                file.entrySector = first + s;
                file.entryOffset = off;
                file.geometry = *g;
                return file;
            }
        }
    }
    return std::nullopt;
}

std::optional<FatSectors> FreedChainSectors(CVolumeDevice& device, const BootGeometry& g, std::span<const std::uint32_t> chain)
{
    FatSectors fats;
    for (std::uint32_t copy = 0; copy < g.fatCount; ++copy) {
        const std::uint64_t start = g.reservedSectors + std::uint64_t {copy} * g.fatSize;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            // With 32 reserved sectors and 1000 sectors per FAT, cluster 300 lies in sector 34 of
            // the volume for the first copy and 1034 for the second.
            const std::uint64_t at = start + chain[i] / kFatEntriesPerSector;
            auto it = fats.find(at);
            if (it == fats.end()) {
                // Each sector is read once and then edited in the map, so several links in the
                // same sector add up instead of overwriting each other.
                it = fats.emplace(at, std::array<std::uint8_t, kSectorBytes> {}).first;
                ReadSector(device, at, it->second.data());
            }
            const std::uint32_t index = chain[i] % kFatEntriesPerSector;
            const std::uint32_t entry = DecodeFatEntry(it->second, FatType::kFat32, index);
            const FatLink link = ClassifyFatEntry(FatType::kFat32, entry, g.ClusterCount() + 1);
            // The old link is checked before it is cleared: each entry must name the next cluster
            // of the chain, and the last must be an end mark. For 5, 6, 9 that means 5 holds 6, 6
            // holds 9 and 9 ends. One mismatch in one copy drops all the edits.
            if (i + 1 < chain.size() ? entry != chain[i + 1] : link != FatLink::kEnd)
                return std::nullopt;
            if (!EncodeFatEntry(it->second, FatType::kFat32, index, kFatFree))
                return std::nullopt;
        }
    }
    // An empty chain gives an empty map here, not nullopt, so a caller has to tell a failed
    // ReadChain apart beforehand.
    return fats;
}
