// The next run's reading of a sector 0 that a power cut tore in the switch to NTFS: which boot
// sectors an NTFS driver can mount, and which backup belongs to a torn sector 0. Hand-made
// sectors over a volume in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "convert/to_ntfs/torn_switch.h"
#include "ntfs/build/boot_sector.h"
#include "platform/le.h"
#include "support/memory_device.h"

namespace {

constexpr std::uint64_t kFatSectors = 4096;

// What mkfs.fat writes for a 2 MiB FAT16 volume: 2 KiB clusters, one reserved sector.
BootSectorBytes FatBootSector(std::uint16_t heads = 64)
{
    BootSectorBytes s {};
    const std::uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    ByteWriter w(s.data(), s.size());
    w.bytesAt(0, jump, sizeof jump);
    w.bytesAt(3, "mkfs.fat", 8);
    w.u16(0x0B, 512);
    w.u8(0x0D, 4);
    w.u16(0x0E, 1);
    w.u8(0x10, 2);
    w.u16(0x11, 512);
    w.u16(0x13, static_cast<std::uint16_t>(kFatSectors));
    w.u8(0x15, 0xF8);
    w.u16(0x16, 4);
    w.u16(0x18, 32);
    w.u16(0x1A, heads);
    w.u8(0x24, 0x80);
    w.u8(0x26, 0x29);
    w.bytesAt(0x36, "FAT16   ", 8);
    for (std::size_t i = 0x3E; i < 0x1FE; ++i)
        w.u8(i, static_cast<std::uint8_t>(i * 7 + 1));  // boot code and its message
    w.u16(0x1FE, 0xAA55);
    return s;
}

BootSectorBytes NtfsBootSectorFor(std::uint64_t volumeSectors, std::uint16_t heads = 64)
{
    BootSectorFields f;
    f.volumeSectors = volumeSectors;
    f.clusterBytes = 2048;
    f.sectorsPerTrack = 32;
    f.heads = heads;
    f.mftLcn = 40;
    f.mftMirrLcn = 2;
    f.serial = 0x1234567890ABCDEFull;
    return EncodeBootSector(f);
}

BootSectorBytes Torn(const BootSectorBytes& fresh, const BootSectorBytes& old, std::size_t kept)
{
    BootSectorBytes s = old;
    std::memcpy(s.data(), fresh.data(), kept);
    return s;
}

TEST(TornSwitch, OnlyABootSectorWithParametersThatHoldIsWholeNtfs)
{
    const BootSectorBytes ntfs = NtfsBootSectorFor(kFatSectors);
    const struct {
        const char* name;
        std::function<void(ByteWriter&)> change;
        bool whole;
    } cases[] = {
        {"as written", [](ByteWriter&) {}, true},
        {"reserved sectors", [](ByteWriter& w) { w.u16(0x0E, 1); }, false},
        {"FATs", [](ByteWriter& w) { w.u8(0x10, 2); }, false},
        {"3 sectors per cluster", [](ByteWriter& w) { w.u8(0x0D, 3); }, false},
        // Above 0x80 the byte is a negative power of two, as Windows reads it.
        {"2 MiB clusters (0xF4), as Windows makes them",
         [](ByteWriter& w) { w.u8(0x0D, 0xF4), w.u64(0x28, 8 * 4096), w.u64(0x30, 1), w.u64(0x38, 2), w.u8(0x44, 0xF4); },
         true},
        {"4 MiB clusters (0xF3)",
         [](ByteWriter& w) { w.u8(0x0D, 0xF3), w.u64(0x28, 8 * 8192), w.u64(0x30, 1), w.u64(0x38, 2), w.u8(0x44, 0xF4); },
         false},
        {"4 KiB sectors, as another tool may make", [](ByteWriter& w) { w.u16(0x0B, 4096); }, true},
        {"1000-byte sectors", [](ByteWriter& w) { w.u16(0x0B, 1000); }, false},
        {"$MFT past the end", [](ByteWriter& w) { w.u64(0x30, kFatSectors); }, false},
        {"$MFTMirr past the end", [](ByteWriter& w) { w.u64(0x38, ~0ull); }, false},
        {"no sectors", [](ByteWriter& w) { w.u64(0x28, 0); }, false},
        {"FAT's drive number as the record size", [](ByteWriter& w) { w.u8(0x40, 0x80); }, false},
        {"a 128 KiB index block", [](ByteWriter& w) { w.u8(0x44, 64); }, false},
        {"no signature", [](ByteWriter& w) { w.u16(0x1FE, 0); }, false},
        {"another name", [](ByteWriter& w) { w.bytesAt(3, "NTFS  X ", 8); }, false},
    };
    for (const auto& c : cases) {
        BootSectorBytes s = ntfs;
        ByteWriter w(s.data(), s.size());
        c.change(w);
        EXPECT_EQ(IsWholeNtfsBootSector(s), c.whole) << c.name;
    }
    EXPECT_FALSE(IsWholeNtfsBootSector(FatBootSector()));
    // Torn in the parameters: FAT's bytes where NTFS's should be.
    for (const std::size_t kept : {11, 14, 20, 40, 64})
        EXPECT_FALSE(IsWholeNtfsBootSector(Torn(ntfs, FatBootSector(), kept))) << kept;
    EXPECT_TRUE(NamesItselfNtfs(Torn(ntfs, FatBootSector(), 11)));
    EXPECT_FALSE(NamesItselfNtfs(Torn(ntfs, FatBootSector(), 10)));
}

TEST(TornSwitch, TheBackupThatBelongsToATornSectorIsFound)
{
    const struct {
        const char* name;
        std::uint64_t deviceSectors;
        std::uint64_t ntfsSectors;   // the NTFS volume the switch wrote
        std::size_t kept;            // bytes of the NTFS boot sector in sector 0
        std::uint16_t backupHeads;   // the backup's geometry (64: the FAT volume's)
        bool placeBackup;
        bool found;
    } cases[] = {
        {"in the device's last sector", kFatSectors, kFatSectors, 40, 64, true, true},
        {"at FAT's end, FAT's sector count whole", 2 * kFatSectors, kFatSectors, 11, 64, true, true},
        {"at FAT's end, NTFS's sector count landed", 2 * kFatSectors, kFatSectors, 64, 64, true, true},
        {"none written", kFatSectors, kFatSectors, 40, 64, false, false},
        {"one of another volume", kFatSectors, kFatSectors, 40, 255, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BootSectorBytes backup = NtfsBootSectorFor(c.ntfsSectors, c.backupHeads);
        const BootSectorBytes sector0 = Torn(NtfsBootSectorFor(c.ntfsSectors), FatBootSector(), c.kept);
        CMemoryDevice device(std::vector<unsigned char>(c.deviceSectors * 512, 0));
        std::memcpy(device.image.data(), sector0.data(), sector0.size());
        if (c.placeBackup)
            std::memcpy(device.image.data() + (c.ntfsSectors - 1) * 512, backup.data(), backup.size());
        const std::optional<BootSectorBytes> got = FindSwitchBackup(device, sector0);
        ASSERT_EQ(got.has_value(), c.found);
        if (got) {
            EXPECT_TRUE(*got == backup);
        }
    }
}

// Sector counts that point anywhere, and a device too short for any of them: nothing found,
// nothing read past the end.
TEST(TornSwitch, ForgedSectorCountsFindNothing)
{
    BootSectorBytes sector0 = Torn(NtfsBootSectorFor(kFatSectors), FatBootSector(), 11);
    ByteWriter w(sector0.data(), sector0.size());
    w.u16(0x13, 0xFFFF);
    w.u32(0x20, 0xFFFFFFFF);
    w.u64(0x28, ~0ull);
    for (const std::size_t sectors : {0u, 1u, 7u, 64u}) {
        CMemoryDevice device(std::vector<unsigned char>(sectors * 512, 0));
        EXPECT_FALSE(FindSwitchBackup(device, sector0).has_value()) << sectors;
    }
}

}  // namespace
