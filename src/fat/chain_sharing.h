// Whether a file's cluster chain is the only user of its clusters. FAT lets two chains meet
// (a cross-link, which fsck.fat reports): freeing one of them then frees the other file's
// data too. Checked before freeing any chain.
#pragma once

#include <cstdint>
#include <span>

#include "fat/boot_record.h"

class CVolumeDevice;

enum class ChainUse {
    Alone,       // nothing else reaches any of its clusters
    Shared,      // another chain links into it, or another entry (or the root) starts in it
    Unreadable,  // the directory tree cannot be followed, so its users cannot all be known
};

// Checks the chain `chain` of the file whose short entry lies at `entrySector`, byte
// `entryOffset`, on the FAT32 volume laid out as `geometry`: every entry of the first FAT and
// every entry of the directory tree. Throws SimpleException when a sector cannot be read.
ChainUse CheckChainUse(CVolumeDevice& device, const BootGeometry& geometry, std::span<const std::uint32_t> chain,
                       std::uint64_t entrySector, std::uint32_t entryOffset);
