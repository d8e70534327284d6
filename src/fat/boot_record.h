// The FAT32 layout laid over an NTFS volume's sectors, the boot record that describes it, and
// the final writes of the boot record, its backup and the FSInfo sectors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "fat/layout.h"

class CVolumeDevice;

using BootRecord = std::array<std::uint8_t, fat32::kSectorBytes>;

enum class BootLayout {
    Accepted,         // the record describes a usable FAT32 layout
    TooManyClusters,  // more than 67,108,862 clusters: try again with twice the cluster size
    Unsupported,      // FAT32 cannot express it (cluster size, sector size): refuse the volume
};

// Builds the boot record for `sectorsPerCluster` over the first `totalSectors` sectors. The data
// area starts `extraReserved` mod spc sectors after a cluster boundary of the volume (0: on
// one). The record is filled in every case; only an Accepted one is meant to be used.
BootLayout BuildBootRecord(std::uint32_t sectorsPerCluster, std::uint32_t totalSectors,
                           std::uint16_t sectorsPerTrack, std::uint16_t heads,
                           std::uint16_t bytesPerSector, std::uint32_t extraReserved,
                           std::span<std::uint8_t, fat32::kSectorBytes> record,
                           const fat32::VolumeLabel& label = fat32::kNoNameLabel);

// Puts the 11 bytes the root directory's volume-label entry carries into the record.
void SetBootRecordLabel(std::span<std::uint8_t, fat32::kSectorBytes> record, const fat32::VolumeLabel& label);

// Writes, in this order: the record to the backup sector, the FSInfo copy beside it and the
// FSInfo sector, with the free count and next-free hint taken from `fatTable`, the final FAT;
// then, after a flush of the device, the record to sector 0. False at the first write or flush
// that fails (logged; the device keeps the error), before sector 0 is touched.
bool FlushBootRecord(std::span<const std::uint8_t, fat32::kSectorBytes> record, CVolumeDevice& device,
                     std::span<const std::uint32_t> fatTable);

// Which FAT a boot record describes: FAT32 when its 16-bit FAT size is 0, otherwise FAT12 or
// FAT16 by the count of its data clusters, with a fixed root directory in front of the data area.
enum class FatType { kFat12 = 12, kFat16 = 16, kFat32 = 32 };

// The geometry a boot record states, and what follows from it.
struct BootGeometry {
    FatType type = FatType::kFat32;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t fatSize = 0;  // sectors per FAT copy
    std::uint32_t totalSectors = 0;
    std::uint32_t rootEntries = 0;  // FAT12/16: entries of the fixed root directory; 0 on FAT32
    // FAT32 only; 0 on FAT12/16.
    std::uint32_t rootCluster = 0;
    std::uint32_t fsInfoSector = 0;
    std::uint32_t backupSector = 0;
    // FAT32 with mirroring off (bit 7 of its extended flags): only FAT copy `activeFat` (the low
    // four bits) is kept up to date, the others may be stale. False: every copy is the same.
    bool mirroringOff = false;
    std::uint32_t activeFat = 0;

    // Sectors of the fixed root directory between the FATs and the data area.
    std::uint32_t RootDirSectors() const
    {
        return bytesPerSector == 0 ? 0 : (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    }
    std::uint32_t FirstDataSector() const { return reservedSectors + fatCount * fatSize + RootDirSectors(); }
    // The first sector of data cluster `cluster` (2 or more).
    std::uint64_t ClusterSector(std::uint32_t cluster) const
    {
        return FirstDataSector() + std::uint64_t {cluster - 2} * sectorsPerCluster;
    }
    // Clusters of the data area: FAT clusters 2 .. ClusterCount() + 1.
    std::uint32_t ClusterCount() const
    {
        std::uint32_t first = FirstDataSector();
        return sectorsPerCluster == 0 || totalSectors < first ? 0 : (totalSectors - first) / sectorsPerCluster;
    }
};

// The fields as they stand, unchecked: for records this program built, which are FAT32.
BootGeometry ReadBootGeometry(std::span<const std::uint8_t, fat32::kSectorBytes> record);

// The geometry of a boot sector read from a volume, when it is one we can follow: sector and
// cluster sizes powers of two (sectors 512 to 4096 bytes), reserved sectors, FATs and a data
// area present, and each FAT copy large enough for an entry per cluster. Nullopt otherwise;
// the signature is the caller's to check.
std::optional<BootGeometry> CheckedBootGeometry(std::span<const std::uint8_t, fat32::kSectorBytes> record);

// The geometry of a FAT32 boot record this program can follow on a volume of `volumeSectors`
// 512-byte sectors: its signature, CheckedBootGeometry, FAT32 with 512-byte sectors, a data area,
// and no sector past the volume. Nullopt for anything else.
std::optional<BootGeometry> CheckedFat32Geometry(std::span<const std::uint8_t, fat32::kSectorBytes> record,
                                                 std::uint64_t volumeSectors);

struct LocalTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

// Volume serial number from a local date and time.
std::uint32_t MakeVolumeSerial(const LocalTime& time);

// The current local time in the process's time zone.
LocalTime CurrentLocalTime();
