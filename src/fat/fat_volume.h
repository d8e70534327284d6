// A whole FAT12, FAT16 or FAT32 volume read into memory and checked the way fsck would check
// it: the boot sector, every FAT copy (all equal), every cluster chain against its file's
// size, and the directory tree with its long names. What cannot be accounted for is refused
// with the reason, before anyone writes a byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fat/boot_record.h"
#include "fat/layout.h"

class CVolumeDevice;
class IProgressInfor;

// Clusters first .. first + count - 1 of the data area, in file order.
struct FatRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// One file or folder. Kept small: a volume may hold a million of them.
struct FatEntry {
    std::u16string longName;  // from the long-name entries; empty when there are none
    std::array<std::uint8_t, 11> shortName {};
    std::uint8_t ntCase = 0;  // 0x08: base in lower case, 0x10: extension in lower case
    std::uint8_t attributes = 0;
    std::uint8_t createTenth = 0;  // 10 ms units, 0..199
    std::uint16_t createTime = 0, createDate = 0, accessDate = 0, writeTime = 0, writeDate = 0;
    std::uint32_t firstCluster = 0;
    std::uint32_t size = 0;    // 0 for folders
    std::uint32_t parent = 0;  // index of the parent folder; entry 0 is the root
    std::uint32_t firstRun = 0, runCount = 0;  // into FatVolume::runs

    bool IsDirectory() const { return (attributes & fat32::kAttrDirectory) != 0; }
};

struct FatVolume {
    BootGeometry geometry;
    std::uint32_t serial = 0;
    // The volume-label entry of the root folder, when it has one (11 bytes, code page 437).
    std::optional<std::array<std::uint8_t, 11>> label;
    // The label the boot sector carries, when it has its extended fields and a name there.
    std::optional<std::array<std::uint8_t, 11>> bootLabel;
    // Entry 0 is the root folder; every folder comes before what it holds.
    std::vector<FatEntry> entries;
    std::vector<FatRun> runs;
    // One flag per cluster number (0 and 1 included, never set): the cluster is in a chain.
    std::vector<bool> inUse;
    // Free clusters marked bad, in ascending order: no file holds them, and the medium may
    // lose what is written there.
    std::vector<std::uint32_t> badClusters;

    std::uint32_t ClusterBytes() const { return geometry.bytesPerSector * geometry.sectorsPerCluster; }
    // The folder path of an entry, for messages ("/photos/2024/a.jpg").
    std::string PathOf(std::uint32_t index) const;
};

// The name as FAT shows it: the long name, or the short one with its lower-case flags.
std::u16string DisplayName(const FatEntry& entry);
// The 8.3 name as stored ("PHOTO~1.JPG"), decoded from code page 437.
std::u16string StoredShortName(const std::array<std::uint8_t, 11>& name);

// Reads and checks the volume on `device` (512-byte sectors). Throws SimpleException: the
// device's words for a sector that cannot be read, otherwise why the volume is refused.
FatVolume ReadFatVolume(CVolumeDevice& device, IProgressInfor* progress = nullptr);
