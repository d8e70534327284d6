// Fields of a 32-byte short directory entry that more than one reader needs decoded alike.
#pragma once

#include <cstdint>

#include "fat/boot_record.h"
#include "fat/layout.h"
#include "platform/le.h"

// The entry's first cluster. FAT12/16 keep other things in the high half, so only FAT32
// counts it.
inline std::uint32_t DirEntryFirstCluster(const ByteView& entry, FatType type)
{
    const std::uint32_t low = entry.u16(fat32::kDirClusterLow);
    return type == FatType::kFat32 ? std::uint32_t {entry.u16(fat32::kDirClusterHigh)} << 16 | low : low;
}
