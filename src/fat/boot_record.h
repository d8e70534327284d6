// The FAT32 layout laid over an NTFS volume's sectors, the boot record that describes it, and
// the final writes of the boot record, its backup and the FSInfo sectors.
#pragma once

#include <array>
#include <cstdint>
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

// Fills an FSInfo sector for the FAT `fatTable` of the layout in `record`.
void BuildFsInfo(std::span<const std::uint8_t, fat32::kSectorBytes> record, std::span<const std::uint32_t> fatTable,
                 std::span<std::uint8_t, fat32::kSectorBytes> sector);

// The geometry a boot record states, and what follows from it.
struct BootGeometry {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t fatSize = 0;  // sectors per FAT copy
    std::uint32_t totalSectors = 0;
    std::uint32_t rootCluster = 0;
    std::uint32_t fsInfoSector = 0;
    std::uint32_t backupSector = 0;

    std::uint32_t FirstDataSector() const { return reservedSectors + fatCount * fatSize; }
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

BootGeometry ReadBootGeometry(std::span<const std::uint8_t, fat32::kSectorBytes> record);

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
