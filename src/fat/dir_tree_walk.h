// Every entry of a FAT32 volume's directory tree, read without mounting: what each file and
// folder points at. Kept minimal, for checks that must know every user of a cluster before
// freeing one (dropping the undo file).
#pragma once

#include <cstdint>
#include <functional>

#include "fat/boot_record.h"

class CVolumeDevice;

// One live short entry: a file or a folder (never ".", "..", a label or a long-name part).
struct DirEntryRef {
    std::uint32_t firstCluster = 0;
    std::uint32_t size = 0;
    std::uint8_t attributes = 0;
    std::uint64_t sector = 0;  // where the entry lies: the sector and the byte within it
    std::uint32_t offset = 0;
};

// Calls `visit` for each entry of every folder reached from the root of the FAT32 volume laid
// out as `geometry`, each folder once. The walk is bounded by the volume: a folder is at most
// 65,536 entries, none is walked twice, so a damaged tree can neither loop nor grow without
// end. False when a folder's chain leaves the data area, loops or runs too long (the tree cannot
// be followed); throws SimpleException when a sector cannot be read.
bool WalkDirectoryTree(CVolumeDevice& device, const BootGeometry& geometry,
                       const std::function<void(const DirEntryRef&)>& visit);
