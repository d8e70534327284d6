// Boot sector recognition and the update sequence rule.
#include <gtest/gtest.h>

#include "ntfs/ntfs_volume.h"
#include "support/memory_device.h"
#include "support/ntfs_builder.h"

using namespace ntfs_test;

namespace {

// One boot sector and what must be read from it. When recognised is false the test returns before
// the three sizes are compared, so they are left at 0. PrintTo lets GoogleTest show the
// description instead of raw bytes.
struct BootCase {
    friend void PrintTo(const BootCase& c, std::ostream* os) { *os << c.what; }
    const char* what;
    const char* oem;
    std::uint16_t bytesPerSector;
    std::uint8_t sectorsPerCluster;
    std::int8_t recordByte;
    std::int8_t indexByte;
    bool recognised;
    std::uint32_t clusterSize;
    std::uint32_t recordSize;
    std::uint32_t indexSize;
};

class BootSector : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootSector, Geometry)
{
    const BootCase& c = GetParam();
    // A 1 MiB image with its MFT at cluster 4. The fields written below replace the builder's own,
    // so each case differs from a good boot sector just in those.
    Image image(1 << 20, 4096, 4);
    std::memcpy(image.bytes.data() + 3, c.oem, 8);
    Put(image.bytes, 0x0B, c.bytesPerSector, 2);
    Put(image.bytes, 0x0D, c.sectorsPerCluster, 1);
    // The cast keeps the bit pattern: -10 is stored as 0xF6. A positive byte counts clusters, so 2
    // of 4096 give 8192; a negative one is a power of two in bytes, so -10 gives 1024 and -12
    // gives 4096.
    Put(image.bytes, 0x40, static_cast<std::uint8_t>(c.recordByte), 1);
    Put(image.bytes, 0x44, static_cast<std::uint8_t>(c.indexByte), 1);
    CMemoryDevice device(image.bytes);
    CNTFSVolume volume(&device);
    ASSERT_EQ(volume.IsRecognised(), c.recognised) << c.what;
    if (!c.recognised) {
        // A refused volume must not keep half of its geometry: the device pointer is null and the
        // record size 0.
        EXPECT_EQ(volume.device, nullptr);
        EXPECT_EQ(volume.fileRecordSize, 0u);
        return;
    }
    EXPECT_EQ(volume.clusterSize, c.clusterSize) << c.what;
    EXPECT_EQ(volume.fileRecordSize, c.recordSize) << c.what;
    EXPECT_EQ(volume.indexBlockSize, c.indexSize) << c.what;
    // The MFT's place is stored as a cluster number, so it moves with the cluster size. With 2 MiB
    // clusters it is at 8 MiB, past the end of this image, and the volume is still recognised.
    EXPECT_EQ(volume.mftOffset, 4u * volume.clusterSize);
    // 1 MiB is 2048 sectors, less one for the backup boot sector. The field is not rewritten, so
    // the 4096-byte sector case expects 2047 too.
    EXPECT_EQ(volume.totalSectors, (1u << 20) / 512 - 1);
    // No $Volume record on this image: no version, no mapping.
    EXPECT_EQ(volume.version, 0);
    EXPECT_EQ(volume.mftData, nullptr);
}

// 0xF8 is -8, so 2^8 = 256 sectors of 512 bytes, or 128 KiB; 0xF7 is 2^9 = 512 sectors of 4096, or
// 2 MiB. 128 itself is still a plain count. A record byte of -8 means 256 bytes, less than a
// sector, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootSector,
    ::testing::Values(
        BootCase {"0xF6 gives 1024-byte records", "NTFS    ", 512, 8, -10, 1, true, 4096, 1024, 4096},
        BootCase {"2 clusters of 4096 give 8192", "NTFS    ", 512, 8, 2, -12, true, 4096, 8192, 4096},
        BootCase {"512-byte clusters", "NTFS    ", 512, 1, -10, -12, true, 512, 1024, 4096},
        BootCase {"64 KiB clusters", "NTFS    ", 512, 128, -10, -12, true, 65536, 1024, 4096},
        // Above 0x80 the byte is a negative power of two, as Windows reads it.
        BootCase {"0xF8: 128 KiB clusters", "NTFS    ", 512, 0xF8, -10, -12, true, 128 * 1024, 1024, 4096},
        BootCase {"0xF4: 2 MiB clusters", "NTFS    ", 512, 0xF4, -10, -12, true, 2 * 1024 * 1024, 1024, 4096},
        BootCase {"0xF7 of 4096-byte sectors: 2 MiB", "NTFS    ", 4096, 0xF7, -12, -12, true, 2 * 1024 * 1024, 4096, 4096},
        BootCase {"0xF3: 4 MiB clusters, more than Windows makes", "NTFS    ", 512, 0xF3, -10, -12, false, 0, 0, 0},
        BootCase {"0x81: 2^127 sectors", "NTFS    ", 512, 0x81, -10, -12, false, 0, 0, 0},
        BootCase {"sectors per cluster not a power of two", "NTFS    ", 512, 3, -10, -12, false, 0, 0, 0},
        BootCase {"a record of one 2 MiB cluster", "NTFS    ", 512, 0xF4, 1, -12, false, 0, 0, 0},
        BootCase {"NTFS then not four spaces", "NTFS   X", 512, 8, -10, 1, false, 0, 0, 0},
        BootCase {"other OEM id", "MSDOS5.0", 512, 8, -10, 1, false, 0, 0, 0},
        BootCase {"zero bytes per sector", "NTFS    ", 0, 8, -10, 1, false, 0, 0, 0},
        BootCase {"zero sectors per cluster", "NTFS    ", 512, 0, -10, 1, false, 0, 0, 0},
        BootCase {"record smaller than a sector", "NTFS    ", 512, 8, -8, 1, false, 0, 0, 0},
        BootCase {"shift too large", "NTFS    ", 512, 8, -100, 1, false, 0, 0, 0},
        BootCase {"sector size not a power of two", "NTFS    ", 600, 8, -10, 1, false, 0, 0, 0}));

TEST(BootSectorRead, UnreadableSectorZeroIsNotRecognised)
{
    CMemoryDevice device(Image(1 << 16, 4096, 4).bytes);
    // Set before the volume is made, so that its first look at the boot sector already fails.
    device.failing.insert(0);
    CNTFSVolume volume(&device);
    EXPECT_FALSE(volume.IsRecognised());
}

// A two-sector structure with the sequence number 0x0102 and saved values AAAA and BBBB.
Bytes TwoSectors()
{
    Bytes b(1024, 0);
    Put(b, 0x04, 0x30, 2);
    // Three entries: the sequence number and one saved value for each of the two sectors.
    Put(b, 0x06, 3, 2);
    Put(b, 0x30, 0x0102, 2);
    Put(b, 0x32, 0xAAAA, 2);
    Put(b, 0x34, 0xBBBB, 2);
    // On disk the last two bytes of each sector hold the sequence number; the values that belong
    // there wait in the array.
    Put(b, 510, 0x0102, 2);
    Put(b, 1022, 0x0102, 2);
    return b;
}

TEST(Fixups, RestoresSavedValuesWhenEverySectorMatches)
{
    Bytes b = TwoSectors();
    ASSERT_TRUE(ApplyFixups(b.data(), b.size(), 2, 512));
    EXPECT_EQ(ByteView(b.data(), b.size()).u16(510), 0xAAAA);
    EXPECT_EQ(ByteView(b.data(), b.size()).u16(1022), 0xBBBB);
}

TEST(Fixups, MismatchInSecondSectorFailsAfterFirstWasRestored)
{
    Bytes b = TwoSectors();
    Put(b, 1022, 0x0103, 2);
    EXPECT_FALSE(ApplyFixups(b.data(), b.size(), 2, 512));
    // Sectors are restored in order and not rolled back, so after a failure the buffer is a mix of
    // restored and raw sectors and must not be used.
    EXPECT_EQ(ByteView(b.data(), b.size()).u16(510), 0xAAAA);
    EXPECT_EQ(ByteView(b.data(), b.size()).u16(1022), 0x0103);
}

TEST(Fixups, ArrayOrSectorsOutsideTheBufferOrAWrongCountAreDamaged)
{
    // The first two arrays leave the 1024 bytes: one starts at 1030, the other ends at 1020 + 3 *
    // 2 = 1026. In the third, 4 entries do fit 3 sectors, but those need 1536 bytes.
    struct {
        const char* what;
        std::uint16_t arrayOffset;
        std::uint16_t entries;
        std::uint32_t sectors;
    } cases[] = {
        {"array starts past the end", 1030, 3, 2},
        {"array runs past the end", 1020, 3, 2},
        {"more sectors than the buffer holds", 0x30, 4, 3},
        // The saved values are all there, but the header no longer says how many: damage,
        // which other readers refuse too.
        {"no entries", 0x30, 0, 2},
        {"one entry too few", 0x30, 2, 2},
        {"one entry too many", 0x30, 4, 2},
        {"all ones", 0x30, 0xFFFF, 2},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because a failed call may already have changed the bytes.
        Bytes b = TwoSectors();
        Put(b, 0x04, c.arrayOffset, 2);
        Put(b, 0x06, c.entries, 2);
        EXPECT_FALSE(ApplyFixups(b.data(), b.size(), c.sectors, 512)) << c.what;
    }
}

TEST(Fixups, EveryFiveHundredTwelveBytesAreGuardedWhateverTheSectorSize)
{
    // A 4 KiB record of a volume with 4096-byte sectors, as mkntfs -s 4096 writes it: eight
    // saved values, one at the end of every 512 bytes.
    Bytes b(4096, 0);
    Put(b, 0x04, 0x30, 2);
    // One sequence number and 4096 / 512 = 8 saved values.
    Put(b, 0x06, 9, 2);
    Put(b, 0x30, 0x0007, 2);
    for (std::uint32_t i = 0; i < 8; ++i) {
        Put(b, 0x32 + 2 * i, 0xA000 + i, 2);
        Put(b, (i + 1) * 512 - 2, 0x0007, 2);
    }
    // Passed as one sector of 4096 bytes. Stepping by that size would look at offset 4094 alone
    // and expect 2 entries instead of 9.
    ASSERT_TRUE(ApplyFixups(b.data(), b.size(), 1, 4096));
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(ByteView(b.data(), b.size()).u16((i + 1) * 512 - 2), 0xA000 + i) << i;
}

}  // namespace
