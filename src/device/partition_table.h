// The partitions of a whole-disk image or disk (MBR or GPT), so that one of them can be
// addressed as the volume.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/volume.h"

struct PartitionEntry {
    VolumeRange range;
    std::uint8_t mbrType = 0;  // 0 for a GPT entry
};

// Partitions in table order (MBR primaries, or GPT entries); empty when the first sector
// holds no partition table. Entries that leave the disk are cut at its end.
std::vector<PartitionEntry> ReadPartitionTable(int fd);

// Partition `number` (1-based) of the disk at fd.
std::optional<VolumeRange> FindPartition(int fd, int number);

// After a conversion to FAT32: the MBR entry of the partition the volume lies in changes from
// NTFS (0x07) to FAT32 with LBA (0x0C), since some devices go by the type. The volume is either
// a partition of the disk the handle opened (offset > 0) or a partition block device whose
// parent disk holds the table. GPT and volumes without a table are left alone.
enum class PartitionMark {
    Changed,
    NothingToChange,  // no MBR entry of NTFS type for the volume (GPT, no table, not a partition)
    Failed,           // the table could not be read or written; errno holds why
};
PartitionMark MarkPartitionFat32(const VolumeHandle& volume);

// The same on a disk opened at `fd`, for the partition starting at `startSector`.
PartitionMark MarkMbrEntryFat32(int fd, std::uint64_t startSector);

// The undo of a conversion: the entry goes back from FAT32 (0x0B or 0x0C) to NTFS (0x07).
PartitionMark MarkPartitionNtfs(const VolumeHandle& volume);
PartitionMark MarkMbrEntryNtfs(int fd, std::uint64_t startSector);

// After a conversion from FAT to NTFS: the entry goes from any FAT type (FAT12 0x01, FAT16
// 0x04, 0x06, 0x0E, FAT32 0x0B, 0x0C) to NTFS (0x07). Entries of other types are left alone.
PartitionMark MarkPartitionNtfsFromFat(const VolumeHandle& volume);
PartitionMark MarkMbrEntryNtfsFromFat(int fd, std::uint64_t startSector);
