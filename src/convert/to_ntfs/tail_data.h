// NTFS keeps the copy of its boot sector in the volume's last sector, which the NTFS volume a
// conversion to FAT32 came from used the same way: NTFSUNDO.BIN, the way back, holds it. Such
// data moves to free clusters before the switch, so that NTFS holds the file whole and the
// copy of the new boot sector gets its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/build/ntfs_build.h"

class CVolumeDevice;

// One piece of file data that moves: `clusters` NTFS clusters from `from` to `to`.
struct TailMove {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t clusters = 0;
};

// Changes the runs of `node` in `input` so that none reaches past the NTFS volume's last whole
// cluster: the clusters there get free ones (taken from `writable`), and the last sector
// becomes writable for the boot sector's copy. Empty when nothing lies there, or when the free
// clusters are too few: the input is then as it was, and the plan refuses the file out of reach.
std::vector<TailMove> MoveTailData(NtfsBuildInput& input, std::size_t node);

// Copies each move's clusters to their new place (written, not yet flushed).
void CopyTailData(CVolumeDevice& device, const std::vector<TailMove>& moves, std::uint32_t clusterBytes);

// Reads each new place back from the medium, after a flush, and compares it with the old.
void VerifyTailData(CVolumeDevice& device, const std::vector<TailMove>& moves, std::uint32_t clusterBytes);
