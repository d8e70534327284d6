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
