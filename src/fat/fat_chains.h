// The boot sector and the allocation table of a FAT volume as the reader checks them: a boot
// sector we can follow, the volume cleanly unmounted, every FAT copy the same, and chains
// that stay inside the data area, end where their files end and share no cluster.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fat/boot_record.h"
#include "fat/fat_entry_codec.h"
#include "fat/fat_volume.h"
#include "fat/layout.h"

class CVolumeDevice;

// The boot sector's geometry, checked against the device; refuses what we cannot follow and a
// volume whose dirty flag says it was not cleanly unmounted. Throws SimpleException.
BootGeometry ReadCheckedBoot(CVolumeDevice& device, const std::array<std::uint8_t, fat32::kSectorBytes>& boot);

// Reads `bytes` bytes of the volume from byte `offset` on into `into`; false when it cannot.
using VolumeByteReader = std::function<bool(std::uint64_t offset, std::uint8_t* into, std::size_t bytes)>;

// The clusters the first FAT of the volume laid out as `geometry` lists as free, read through
// `read` a piece at a time; no copy is compared and no chain or folder followed, so it stays
// cheap for the volume lists. Nullopt when a read fails.
std::optional<std::uint64_t> CountFreeClusters(const BootGeometry& geometry, const VolumeByteReader& read);

class FatChains {
public:
    // Reads every FAT copy and refuses the volume when they differ or the table says the
    // volume was not cleanly unmounted. Throws SimpleException.
    FatChains(CVolumeDevice& device, const BootGeometry& geometry);

    // The entry of `cluster` (2 .. last) and what it means.
    FatLink Link(std::uint32_t cluster, std::uint32_t* next) const;
    std::uint32_t LastCluster() const { return clusterCount + 1; }

    // Follows the chain from `first`, marking its clusters in `inUse` and appending its runs.
    // `expected` clusters (0: any number, for folders). Throws SimpleException naming `what`
    // for a chain that leaves the data area, meets a free or bad cluster, loops, crosses
    // another chain, or is longer or shorter than expected.
    void Walk(std::uint32_t first, std::uint64_t expected, const std::function<std::string()>& what, std::vector<bool>& inUse,
              std::vector<FatRun>& runs) const;

private:
    FatType type;
    std::uint32_t clusterCount;
    std::vector<std::uint32_t> next;  // entry per cluster number, 0 and 1 included
};
