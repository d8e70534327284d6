// One file of a FAT32 volume's root directory, found by its short name without mounting: the
// undo of a conversion and the volume list look for the undo file this way.
#pragma once

#include <array>
#include <map>
#include <span>
#include <cstdint>
#include <optional>
#include <vector>

#include "fat/boot_record.h"

class CVolumeDevice;

struct RootFile {
    std::uint32_t firstCluster = 0;
    std::uint32_t size = 0;
    std::uint8_t attributes = 0;
    // Where its short entry lies: the sector and the byte within it.
    std::uint64_t entrySector = 0;
    std::uint32_t entryOffset = 0;
    // The volume's layout, as its boot record gives it.
    BootGeometry geometry;
};

// The 11 bytes of an 8.3 name as a directory entry holds them ("NTFSUNDOBIN").
using ShortName11 = std::array<unsigned char, 11>;

// Nullopt when sector 0 is no FAT32 boot record we can follow, or the root holds no live entry
// of that short name. The walk is bounded by the volume: a damaged chain ends it, never loops.
// Throws SimpleException when a sector it needs cannot be read.
std::optional<RootFile> FindRootFile(CVolumeDevice& device, const ShortName11& name);

// The clusters of the chain from `first` on, read from the first FAT of the volume laid out as
// `geometry` (a RootFile's); empty when the chain leaves the data area, loops, or runs longer
// than `limit` clusters. Throws SimpleException when a FAT sector cannot be read.
std::vector<std::uint32_t> ReadChain(CVolumeDevice& device, const BootGeometry& geometry, std::uint32_t first,
                                     std::uint64_t limit);

// The sectors of every FAT copy of the volume laid out as `geometry` that hold the entries of
// `chain`, read, with the chain freed in each copy (the rest of each sector as it was); to be
// written once nothing else points at the chain. Nullopt when a copy does not hold exactly that
// chain: a link that goes elsewhere, or no end where it ends. Throws SimpleException when a FAT
// sector cannot be read.
using FatSectors = std::map<std::uint64_t, std::array<std::uint8_t, fat32::kSectorBytes>>;
std::optional<FatSectors> FreedChainSectors(CVolumeDevice& device, const BootGeometry& geometry,
                                            std::span<const std::uint32_t> chain);
