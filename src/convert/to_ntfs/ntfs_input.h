// The FAT volume as the NTFS builder takes it: the same tree with NTFS names, times and
// attributes, each file's data as runs of NTFS clusters where it lies now, the clusters
// new metadata may take before the commit, and those marked bad.
#pragma once

#include <cstdint>
#include <string>

#include "fat/fat_volume.h"
#include "ntfs/build/ntfs_build.h"

struct NtfsInputPlace {
    std::uint32_t clusterBytes = 512;     // the NTFS cluster size chosen
    std::uint16_t sectorsPerTrack = 63;
    std::uint16_t heads = 255;
    std::uint32_t hiddenSectors = 0;      // as the FAT boot sector gave it
    // Sectors of the NTFS volume: the FAT's own, or the few more up to the partition's end
    // that FAT left out because they make no whole cluster.
    std::uint64_t volumeSectors = 0;
};

// Builds the input; `fat` must outlive nothing of it. Times of the root, which FAT does not
// keep, are `now` (an NTFS time).
NtfsBuildInput MakeNtfsInput(const FatVolume& fat, const NtfsInputPlace& place, std::int64_t now);

// The root's volume-label entry (else the boot sector's label) decoded from code page 437,
// trailing spaces dropped; empty when there is none.
std::u16string FatLabelText(const FatVolume& fat);

// Bytes of file data the runs of `input` hold.
std::uint64_t DataBytesInRuns(const NtfsBuildInput& input);
// Bytes of the clusters marked bad, which NTFS keeps out of use.
std::uint64_t BadClusterBytes(const NtfsBuildInput& input);
