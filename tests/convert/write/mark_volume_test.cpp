// A mark in sector 15 counts only in the NTFS or FAT32 volume whose length it names: sector 15
// of a whole disk lies in the gap before its first partition, and a mark there is no journal.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "convert/write/mark_volume.h"
#include "fat/boot_record.h"
#include "platform/le.h"

namespace {

using Sector = std::array<std::uint8_t, fat32::kSectorBytes>;

Sector NtfsBoot(std::uint16_t bytesPerSector, std::uint64_t totalSectors)
{
    Sector s {};
    ByteWriter w(s.data(), s.size());
    w.bytesAt(3, "NTFS    ", 8);
    w.u16(0x0B, bytesPerSector);
    w.u8(0x0D, 8);
    w.u64(0x28, totalSectors);
    w.u16(510, 0xAA55);
    return s;
}

Sector Fat32Boot(std::uint32_t totalSectors)
{
    Sector s {};
    EXPECT_EQ(BuildBootRecord(1, totalSectors, 63, 255, 512, 0, s), BootLayout::Accepted);
    return s;
}

// An MBR with one partition from sector 2048: what sector 0 of a whole disk holds.
Sector Mbr()
{
    Sector s {};
    ByteWriter w(s.data(), s.size());
    w.u8(446 + 4, 0x0C);
    w.u32(446 + 8, 2048);
    w.u32(446 + 12, 100'000);
    w.u16(510, 0xAA55);
    return s;
}

TEST(MarkVolume, OnlyAnNtfsOrFat32VolumeNoLongerThanTheMarkSaysHoldsIt)
{
    Sector brokenFat = Fat32Boot(100'000);
    brokenFat[0x0D] = 3;  // sectors per cluster: no power of two
    struct Case {
        const char* what;
        Sector boot;
        std::uint64_t markSectors;
        bool fits;
    } cases[] = {
        {"NTFS one sector short of the mark (its backup boot sector)", NtfsBoot(512, 99'999), 100'000, true},
        {"NTFS of 4 KiB sectors", NtfsBoot(4096, 12'499), 100'000, true},
        {"NTFS longer than the mark", NtfsBoot(512, 100'001), 100'000, false},
        {"NTFS of 4 KiB sectors longer than the mark", NtfsBoot(4096, 12'501), 100'000, false},
        {"NTFS of an impossible sector size", NtfsBoot(500, 99'999), 100'000, false},
        {"NTFS whose length wraps 64 bits", NtfsBoot(4096, ~std::uint64_t {0} / 8), 100'000, false},
        {"FAT32 as long as the mark", Fat32Boot(100'000), 100'000, true},
        {"FAT32 longer than the mark", Fat32Boot(100'000), 99'999, false},
        {"FAT32 our checks refuse", brokenFat, 100'000, false},
        {"a partition table (a whole disk)", Mbr(), 100'000, false},
        {"zeros", Sector {}, 100'000, false},
        {"a mark that names no length", NtfsBoot(512, 99'999), 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkFitsVolume(c.boot, c.markSectors), c.fits) << c.what;
}

}  // namespace
