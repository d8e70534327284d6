#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "fat/boot_record.h"
#include "platform/le.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"
#include "volumes/volume_space.h"

namespace {

constexpr std::size_t kChunk = 1 << 20;  // a multiple of 2 and 4 bytes: no entry straddles

// Zero entries among FAT12 entries first..last of a whole table.
std::uint64_t CountFree12(const std::vector<unsigned char>& fat, std::uint64_t first, std::uint64_t last)
{
    ByteView view(fat.data(), fat.size());
    std::uint64_t free = 0;
    for (std::uint64_t n = first; n <= last; ++n) {
        std::uint16_t pair = view.u16(n * 3 / 2);
        std::uint16_t entry = (n & 1) ? pair >> 4 : pair & 0x0FFF;
        free += entry == 0;
    }
    return free;
}

}  // namespace

std::optional<VolumeSpace> FatSpace(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return std::nullopt;
    std::uint8_t sector[fat32::kSectorBytes];
    if (!ReadFully(fd.Get(), sector, sizeof sector, 0))
        return std::nullopt;
    const std::optional<BootGeometry> g = CheckedBootGeometry(std::span<const std::uint8_t, fat32::kSectorBytes>(sector));
    if (!g)
        return std::nullopt;
    const std::uint32_t bytesPerSector = g->bytesPerSector;
    const std::uint64_t clusters = g->ClusterCount();
    const auto width = static_cast<unsigned>(g->type);
    const std::uint64_t fatBytes = std::uint64_t {g->fatSize} * bytesPerSector;
    // Entries 0 and 1 are reserved; clusters run from 2 to clusters + 1.
    const std::uint64_t last = clusters + 1;

    const std::uint64_t fatOffset = std::uint64_t {g->reservedSectors} * bytesPerSector;
    std::uint64_t free = 0;
    if (width == 12) {
        std::vector<unsigned char> fat(fatBytes);
        if (!ReadFully(fd.Get(), fat.data(), fat.size(), fatOffset))
            return std::nullopt;
        free = CountFree12(fat, 2, last);
    } else {
        const std::uint64_t entryBytes = width / 8;
        const std::uint64_t usedBytes = (last + 1) * entryBytes;
        std::vector<unsigned char> chunk(kChunk);
        for (std::uint64_t done = 0; done < usedBytes;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, usedBytes - done));
            if (!ReadFully(fd.Get(), chunk.data(), n, fatOffset + done))
                return std::nullopt;
            ByteView view(chunk.data(), n);
            for (std::size_t off = 0; off < n; off += entryBytes) {
                std::uint64_t index = (done + off) / entryBytes;
                if (index < 2)
                    continue;
                // FAT32 entries are 28 bits wide; the top four are reserved.
                std::uint32_t entry = width == 16 ? view.u16(off) : view.u32(off) & 0x0FFFFFFF;
                free += entry == 0;
            }
            done += n;
        }
    }
    const std::uint64_t clusterBytes = std::uint64_t {bytesPerSector} * g->sectorsPerCluster;
    return VolumeSpace {clusters * clusterBytes, free * clusterBytes};
}
