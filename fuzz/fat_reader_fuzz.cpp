// Feeds arbitrary volume bytes through the FAT reader: the boot sector, every FAT copy, the
// chains and the directory tree with its long names, as a conversion to NTFS reads them; and
// the FAT32 tree walk that checks who holds a cluster.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/failure.h"
#include "fat/boot_record.h"
#include "fat/dir_tree_walk.h"
#include "fat/fat_volume.h"
#include "support/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    CMemoryDevice device(std::vector<unsigned char>(bytes, bytes + size));
    try {
        const FatVolume volume = ReadFatVolume(device);
        // What the converter asks of every entry: its name and its path.
        for (std::uint32_t n = 0; n < volume.entries.size(); ++n) {
            DisplayName(volume.entries[n]);
            volume.PathOf(n);
        }
    } catch (const SimpleException&) {
        // A refusal is the reader's answer to damage; only a crash or a hang is a finding.
    }
    std::array<std::uint8_t, fat32::kSectorBytes> boot {};
    if (device.ReadSectors(boot.data(), 0, 1)) {
        if (const auto geometry = CheckedFat32Geometry(boot, device.GetSectorCount())) {
            try {
                WalkDirectoryTree(device, *geometry, [](const DirEntryRef&) {});
            } catch (const SimpleException&) {
            }
        }
    }
    return 0;
}
