#include "convert/to_ntfs/torn_switch.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "device/volume_device.h"
#include "fat/boot_record.h"
#include "fat/layout.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/le.h"

namespace {

// FAT32 keeps a copy of its boot record here (mkfs.fat and every formatter we know).
constexpr std::uint64_t kFat32BackupBootSector = 6;

// The NTFS boot sector's places of FAT's reserved sectors (u16) and FAT count (u8): 0 on NTFS,
// never 0 on FAT, and the first fields a tear into the parameters leaves as FAT's.
constexpr std::size_t kNtfsReservedSectors = fat32::kBootReservedSectors;
constexpr std::size_t kNtfsFatCount = fat32::kBootFatCount;
constexpr std::uint64_t kMaxNtfsClusterBytes = 2 * 1024 * 1024;  // the largest Windows makes

// A record or index size an NTFS driver accepts, from its signed clusters-per-unit byte.
bool UsableUnit(std::uint8_t raw, std::uint32_t clusterBytes)
{
    const auto clusters = static_cast<std::int8_t>(raw);
    if (clusters > 0)
        return std::has_single_bit(static_cast<unsigned>(clusters)) &&
               std::uint64_t {clusterBytes} * static_cast<unsigned>(clusters) <= (1u << 16);
    // 2^-clusters bytes: 512 bytes to 64 KiB.
    return clusters <= -9 && clusters >= -16;
}

}  // namespace

bool NamesItselfNtfs(const BootSectorBytes& sector)
{
    return std::memcmp(sector.data() + ntfs::kBootOemId, ntfs::kOemId, sizeof ntfs::kOemId) == 0;
}

bool IsWholeNtfsBootSector(const BootSectorBytes& sector)
{
    const ByteView b(sector.data(), sector.size());
    // Ours has 512-byte sectors; a volume another tool made may have larger ones.
    const std::uint16_t bytesPerSector = b.u16(ntfs::kBootBytesPerSector);
    if (!NamesItselfNtfs(sector) || b.u16(ntfs::kBootSignature) != 0xAA55 || bytesPerSector < 512 ||
        bytesPerSector > 4096 || !std::has_single_bit(bytesPerSector))
        return false;
    // Windows reads a byte above 0x80 as a negative power of two: 0xF4 is 2 MiB clusters.
    const std::uint32_t spc = DecodeSectorsPerCluster(b.u8(ntfs::kBootSectorsPerCluster));
    if (spc == 0 || std::uint64_t {spc} * bytesPerSector > kMaxNtfsClusterBytes || b.u16(kNtfsReservedSectors) != 0 ||
        b.u8(kNtfsFatCount) != 0)
        return false;
    const std::uint64_t clusters = b.u64(ntfs::kBootTotalSectors) / spc;
    const std::uint32_t clusterBytes = std::uint32_t {bytesPerSector} * spc;
    return clusters != 0 && b.u64(ntfs::kBootMftCluster) < clusters && b.u64(ntfs::kBootMftMirrCluster) < clusters &&
           UsableUnit(b.u8(ntfs::kBootClustersPerRecord), clusterBytes) &&
           UsableUnit(b.u8(ntfs::kBootClustersPerIndex), clusterBytes);
}

std::optional<BootSectorBytes> FindSwitchBackup(CVolumeDevice& device, const BootSectorBytes& sector0)
{
    const std::uint64_t deviceSectors = device.GetSectorCount();
    const ByteView b(sector0.data(), sector0.size());
    std::vector<std::uint64_t> places = {deviceSectors - 1, b.u64(ntfs::kBootTotalSectors)};
    // FAT's own totals, where the tear did not reach them.
    if (const std::uint16_t fat16 = b.u16(fat32::kBootTotalSectors16))
        places.push_back(fat16 - 1u);
    if (const std::uint32_t fat = b.u32(fat32::kBootTotalSectors))
        places.push_back(fat - 1u);
    BootSectorBytes copy {};
    if (kFat32BackupBootSector < deviceSectors && device.ReadSectors(copy.data(), kFat32BackupBootSector, 1))
        if (const std::optional<BootGeometry> g = CheckedBootGeometry(copy); g && g->totalSectors != 0)
            places.push_back(std::uint64_t {g->totalSectors} - 1);
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    for (const std::uint64_t at : places) {
        BootSectorBytes backup {};
        if (at == 0 || at >= deviceSectors || !device.ReadSectors(backup.data(), at, 1))
            continue;
        const ByteView k(backup.data(), backup.size());
        if (!IsWholeNtfsBootSector(backup) || k.u64(ntfs::kBootTotalSectors) != at)
            continue;
        // Sectors per track, heads and hidden sectors: the same bytes in both boot sectors.
        if (std::memcmp(backup.data(), sector0.data(), ntfs::kBootOemId + sizeof ntfs::kOemId) != 0 ||
            std::memcmp(backup.data() + ntfs::kBootSectorsPerTrack, sector0.data() + ntfs::kBootSectorsPerTrack,
                        fat32::kBootTotalSectors - ntfs::kBootSectorsPerTrack) != 0)
            continue;
        return backup;
    }
    return std::nullopt;
}
