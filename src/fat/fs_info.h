// FSInfo, FAT32's hint sector: how many clusters are free and where to look for one. It is
// only a hint (all ones means unknown), but checkers compare it with the FAT, so whoever
// frees or takes clusters keeps it right.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fat/boot_record.h"
#include "fat/layout.h"

struct FsInfoCounts {
    std::uint32_t freeCount = fat32::kFsInfoUnknown;
    std::uint32_t nextFree = fat32::kFsInfoUnknown;
};

// Fills an FSInfo sector for the FAT `fatTable` of the layout in `record`.
void BuildFsInfo(std::span<const std::uint8_t, fat32::kSectorBytes> record, std::span<const std::uint32_t> fatTable,
                 std::span<std::uint8_t, fat32::kSectorBytes> sector);

// The counts of `sector`; nullopt when it lacks FSInfo's signatures.
std::optional<FsInfoCounts> ReadFsInfoCounts(std::span<const std::uint8_t, fat32::kSectorBytes> sector);

// The sectors that hold FSInfo on the volume laid out as `geometry`: its own and the backup
// boot area's, each once and only inside the reserved sectors.
std::vector<std::uint64_t> FsInfoSectors(const BootGeometry& geometry);

// Gives `clusters` freed clusters back to the free count of `sector`, never above
// `clusterCount`. False, the sector left as it is, when it is no FSInfo sector or its count is
// unknown (nothing to keep right then).
bool AddFreeClusters(std::span<std::uint8_t, fat32::kSectorBytes> sector, std::uint64_t clusters,
                     std::uint32_t clusterCount);
