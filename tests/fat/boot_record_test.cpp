/*
 * Checks the arithmetic of the FAT32 layout, the bytes of the boot record and the order in which
 * the record and its companions reach the device. BuildBootRecord judges one cluster size, and
 * ChooseLayout starts from the caller's size and doubles it while there are too many clusters. The
 * tests read the result back through ReadBootGeometry and compare it with worked numbers, limits
 * and rules that hold over many sizes. The flush tests share a fixture whose record, device and
 * FAT belong together, and make single writes fail to see what is still written.
 */
#include "fat/boot_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "fat/layout.h"
#include "fat/fat_table.h"
#include "support/fat_test_util.h"
#include "platform/le.h"
#include "support/recording_device.h"

using namespace fat32;

namespace {

struct WorkedLayout {
    std::uint32_t totalSectors;
    std::uint32_t spc;
    std::uint32_t fatSize;
    std::uint32_t reserved;
    std::uint32_t clusters;
};

TEST(BootRecordLayout, DoublingMatchesTheWorkedTable)
{
    // Each row starts at 8 sectors a cluster. 500 GiB would then have about 131 million clusters,
    // above the limit of 67,108,862, so the size doubles once; 1000 GiB doubles twice. In the
    // first row 22 + 2 * 2045 + 261630 * 8 = 2097152, so no sector is left over.
    const WorkedLayout cases[] = {
        {2'097'152, 8, 2'045, 22, 261'630},            // 1 GiB
        {209'715'200, 8, 204'401, 22, 26'163'297},     // 100 GiB
        {1'048'576'000, 16, 511'501, 22, 65'472'061},  // 500 GiB
        {2'097'152'000, 32, 511'751, 18, 65'504'015},  // 1000 GiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.totalSectors);
        BootRecord record;
        std::uint32_t spc = 8;
        ASSERT_EQ(ChooseLayout(spc, c.totalSectors, record), BootLayout::Accepted);
        const BootGeometry g = ReadBootGeometry(record);
        EXPECT_EQ(spc, c.spc);
        EXPECT_EQ(g.sectorsPerCluster, c.spc);
        EXPECT_EQ(g.fatSize, c.fatSize);
        EXPECT_EQ(g.reservedSectors, c.reserved);
        EXPECT_EQ(g.ClusterCount(), c.clusters);
        EXPECT_EQ(g.totalSectors, c.reserved + 2 * c.fatSize + c.clusters * c.spc);
    }
}

TEST(BootRecordLayout, LargestVolumeEndsWithinTheByte)
{
    BootRecord record;
    std::uint32_t spc = 1;
    // At 32 sectors a cluster there would still be about 134 million clusters, so 1 doubles six
    // times to 64. The field is one byte, whose largest power of two is 128.
    ASSERT_EQ(ChooseLayout(spc, 0xFFFFFFFF, record), BootLayout::Accepted);
    EXPECT_EQ(spc, 64u);
}

// Cluster count of the layout for spc over T, as the (possibly rejected) record states it.
std::uint32_t ClustersFor(std::uint32_t spc, std::uint32_t totalSectors, BootLayout& result)
{
    BootRecord record;
    result = BuildBootRecord(spc, totalSectors, 63, 255, 512, 0, record);
    // This relies on a record rejected for too many clusters still having its fields filled in.
    // The count comes from the caller's size, not from the total in the record.
    const BootGeometry g = ReadBootGeometry(record);
    return (totalSectors - g.FirstDataSector()) / spc;
}

TEST(BootRecordLayout, ClusterLimitIsInclusive)
{
    // Smallest volume that needs more than the limit at 4 KiB clusters.
    std::uint32_t low = 0x10000000, high = 0x30000000;
    // Ends with low as the first size above the limit. The start values enclose it: without FATs
    // they would give about 33.5 and 100.7 million clusters.
    while (low < high) {
        std::uint32_t mid = low + (high - low) / 2;
        BootLayout r;
        if (ClustersFor(8, mid, r) > kMaxClusters)
            high = mid;
        else
            low = mid + 1;
    }
    BootLayout below, above;
    EXPECT_EQ(ClustersFor(8, low - 1, below), 67'108'862u);
    EXPECT_EQ(below, BootLayout::Accepted);
    EXPECT_EQ(ClustersFor(8, low, above), 67'108'863u);
    EXPECT_EQ(above, BootLayout::TooManyClusters);

    BootRecord record;
    std::uint32_t spc = 8;
    ASSERT_EQ(ChooseLayout(spc, low - 1, record), BootLayout::Accepted);
    EXPECT_EQ(spc, 8u);
    spc = 8;
    ASSERT_EQ(ChooseLayout(spc, low, record), BootLayout::Accepted);
    EXPECT_EQ(spc, 16u);
}

TEST(BootRecordLayout, InvariantsHoldOverASweep)
{
    std::mt19937 random(12345);
    std::vector<std::uint32_t> sizes = {65'536, 0xFFFFFFFF, 0xFFFFFFFE};
    // t has 64 bits so that growing by half cannot wrap below the bound and loop forever.
    for (std::uint64_t t = 70'000; t < 0xFFFFFFFFull; t = t * 3 / 2 + 7)
        sizes.push_back(static_cast<std::uint32_t>(t));
    for (int i = 0; i < 300; ++i)
        sizes.push_back(std::uniform_int_distribution<std::uint32_t>(40'000, 0xFFFFFFFF)(random));

    for (std::uint32_t t : sizes) {
        for (std::uint32_t spc = 1; spc <= 128; spc *= 2) {
            for (std::uint32_t extra : {0u, spc / 2, spc - 1}) {
                BootRecord record;
                if (BuildBootRecord(spc, t, 63, 255, 512, extra, record) != BootLayout::Accepted)
                    continue;
                SCOPED_TRACE(std::to_string(t) + " spc " + std::to_string(spc) + " extra " + std::to_string(extra));
                const BootGeometry g = ReadBootGeometry(record);
                const std::uint64_t c = g.ClusterCount();
                const std::uint64_t firstData = g.FirstDataSector();
                // extra moves the start of the data area off a cluster boundary by that many
                // sectors, and the reserved area takes up the difference.
                ASSERT_EQ(firstData % spc, extra % spc);
                ASSERT_GE(g.reservedSectors, 16u);
                // A FAT sector holds 128 entries of 4 bytes, and the first two entries stand for
                // no cluster, hence c + 2.
                ASSERT_GE(128ull * g.fatSize, c + 2);
                ASSERT_LE(c, kMaxClusters);
                // Cut to whole clusters: no sectors after the last cluster, none lost before it.
                ASSERT_EQ(g.totalSectors, firstData + c * spc);
                ASSERT_LE(g.totalSectors, t);
                // With 8 sectors a cluster at most 7 sectors may be lost, or 15 when extra is set.
                ASSERT_LT(t - g.totalSectors, spc + (extra ? spc : 0));
            }
        }
    }
}

TEST(BootRecordLayout, RefusesWhatFat32CannotExpress)
{
    struct Case {
        const char* what;
        std::uint32_t spc;
        std::uint16_t bytesPerSector;
        std::uint32_t totalSectors;
    } cases[] = {
        {"128 KiB clusters", 256, 512, 2'097'152},
        {"2 MiB clusters", 4096, 512, 2'097'152},
        {"no cluster size", 0, 512, 2'097'152},
        {"cluster size not a power of two", 3, 512, 2'097'152},
        {"4096-byte sectors", 8, 4096, 2'097'152},
        {"1024-byte sectors", 8, 1024, 2'097'152},
        {"no room for the FATs", 8, 512, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BootRecord record;
        // The filler shows that a refusal clears the signature itself and does not just leave an
        // empty record as it was.
        record.fill(0xCC);
        EXPECT_EQ(BuildBootRecord(c.spc, c.totalSectors, 63, 255, c.bytesPerSector, 0, record), BootLayout::Unsupported);
        EXPECT_EQ(ByteView(record.data(), record.size()).u16(kBootSignature), 0u);
    }
    // The doubling loop ends at the refusal instead of overflowing the byte.
    BootRecord record;
    std::uint32_t spc = 128;
    EXPECT_EQ(ChooseLayout(spc, 20, record), BootLayout::Unsupported);
}

TEST(BootRecordFields, AcceptedRecordCarriesTheFixedValues)
{
    BootRecord record;
    ASSERT_EQ(BuildBootRecord(8, 2'097'152, 63, 255, 512, 0, record), BootLayout::Accepted);
    ByteView v(record.data(), record.size());
    // The short jump counts from offset 2, so 0x58 leads to 0x5A, the first byte behind the
    // fields. From there up to the signature the record is zero.
    const std::uint8_t jump[] = {0xEB, 0x58, 0x90};
    EXPECT_EQ(std::memcmp(record.data(), jump, 3), 0);
    EXPECT_EQ(std::memcmp(record.data() + kBootOemName, "MSDOS5.0", 8), 0);
    EXPECT_EQ(v.u16(kBootBytesPerSector), 512u);
    EXPECT_EQ(v.u8(kBootSectorsPerCluster), 8u);
    EXPECT_EQ(v.u8(kBootFatCount), 2u);
    EXPECT_EQ(v.u16(kBootRootEntries), 0u);
    EXPECT_EQ(v.u16(kBootTotalSectors16), 0u);
    EXPECT_EQ(v.u8(kBootMedia), 0xF8u);
    EXPECT_EQ(v.u16(kBootFatSize16), 0u);
    EXPECT_EQ(v.u16(kBootSectorsPerTrack), 63u);
    EXPECT_EQ(v.u16(kBootHeads), 255u);
    EXPECT_EQ(v.u32(kBootHiddenSectors), 0u);
    EXPECT_EQ(v.u16(kBootExtFlags), 0u);
    EXPECT_EQ(v.u32(kBootRootCluster), 2u);
    EXPECT_EQ(v.u16(kBootFsInfoSector), 1u);
    EXPECT_EQ(v.u16(kBootBackupSector), 6u);
    EXPECT_EQ(v.u8(kBootDriveNumber), 0x80u);
    EXPECT_EQ(v.u8(kBootSignature29), 0x29u);
    EXPECT_EQ(std::memcmp(record.data() + kBootLabel, "NO NAME    ", 11), 0);
    EXPECT_EQ(std::memcmp(record.data() + kBootFsType, "FAT32   ", 8), 0);
    EXPECT_EQ(record[0x1FE], 0x55);
    EXPECT_EQ(record[0x1FF], 0xAA);
    for (std::size_t i = 0x5A; i < 0x1FE; ++i)
        ASSERT_EQ(record[i], 0) << i;
}

TEST(BootRecordFields, LabelGoesIntoTheRecord)
{
    const VolumeLabel label = {'D', 'A', 'T', 'A', ' ', 'D', 'I', 'S', 'K', ' ', ' '};
    BootRecord record;
    ASSERT_EQ(BuildBootRecord(8, 2'097'152, 63, 255, 512, 0, record, label), BootLayout::Accepted);
    EXPECT_EQ(std::memcmp(record.data() + kBootLabel, "DATA DISK  ", 11), 0);
    SetBootRecordLabel(record, kNoNameLabel);
    EXPECT_EQ(std::memcmp(record.data() + kBootLabel, "NO NAME    ", 11), 0);
}

TEST(VolumeSerial, FromLocalTime)
{
    // The high half is hour * 256 + minute + year: 14 * 256 + 30 + 2013 = 0x15FB. The low half is
    // second * 256 + milliseconds + month * 256 + day: 11520 + 123 + 256 + 25 = 0x2E94.
    EXPECT_EQ(MakeVolumeSerial({2013, 1, 25, 14, 30, 45, 123}), 0x15FB2E94u);
    // Each half is kept to 16 bits.
    EXPECT_EQ(MakeVolumeSerial({65535, 255, 255, 255, 255, 255, 999}) >> 16, (255u * 256 + 255 + 65535) & 0xFFFF);
}

// ---- Flushing the record and the FSInfo sectors ----

struct FlushFixture : ::testing::Test {
    // Members are built in the order they are declared, so record and device must stay above fat,
    // which is made from both.
    FlushFixture() : record(MakeRecord(1, 40'000)), device(40'000), fat(record, device) {}
    BootRecord record;
    RecordingDevice device;
    NFat fat;
};

TEST_F(FlushFixture, WritesRecordBackupAndBothFsInfoSectors)
{
    // The root takes cluster 2 and the chain 3 to 5. With 4 freed again three clusters are in use,
    // which gives the free count below.
    fat.AllocChain(1);  // the root directory
    fat.AllocChain(3);
    fat.SetEntry(4, kFatFree);  // a hole: the hint names the lowest free cluster
    const std::uint32_t clusters = fat.ClusterCount();
    ASSERT_TRUE(FlushBootRecord(record, device, fat.Table()));

    EXPECT_EQ(std::memcmp(device.Sector(0), record.data(), 512), 0);
    EXPECT_EQ(std::memcmp(device.Sector(6), record.data(), 512), 0);
    for (std::uint64_t s : {1u, 7u}) {
        SCOPED_TRACE(s);
        ByteView v(device.Sector(s), 512);
        EXPECT_EQ(v.u32(kFsInfoLeadSig), 0x41615252u);
        EXPECT_EQ(v.u32(kFsInfoStructSig), 0x61417272u);
        EXPECT_EQ(v.u32(kFsInfoTrailSig), 0xAA550000u);
        EXPECT_EQ(v.u32(kFsInfoFreeCount), clusters - 3);
        EXPECT_EQ(v.u32(kFsInfoNextFree), 4u);
        for (std::size_t i = 4; i < kFsInfoStructSig; ++i)
            ASSERT_EQ(device.Sector(s)[i], 0) << i;
    }
}

TEST_F(FlushFixture, FullFatHasNoNextFree)
{
    // Cluster numbers start at 2, so the last one is the count plus 1.
    for (std::uint32_t c = 2; c <= fat.ClusterCount() + 1; ++c)
        fat.SetEntry(c, kFatEndOfChain);
    ASSERT_TRUE(FlushBootRecord(record, device, fat.Table()));
    ByteView v(device.Sector(1), 512);
    EXPECT_EQ(v.u32(kFsInfoFreeCount), 0u);
    EXPECT_EQ(v.u32(kFsInfoNextFree), 0xFFFFFFFFu);
}

TEST_F(FlushFixture, AnyFailedWriteFailsAndSectorZeroIsNeverWrittenAfterOne)
{
    // Backup record (6), FSInfo copy (7), FSInfo (1), then sector 0 after a flush.
    struct Case {
        std::uint64_t failing;
        std::size_t writes;  // tried, the failing one included
    } cases[] = {{6, 1}, {7, 2}, {1, 3}, {0, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // 64 sectors are enough because the flush writes just sectors 0, 1, 6 and 7. A new device
        // for each case keeps the list of writes to that case.
        RecordingDevice dev(64);
        dev.failWrite = [&](std::uint64_t sector, std::uint64_t) { return sector == c.failing; };
        EXPECT_FALSE(FlushBootRecord(record, dev, fat.Table()));
        EXPECT_EQ(dev.writes.size(), c.writes);
        EXPECT_TRUE(dev.writes.back().sector == c.failing && !dev.writes.back().ok);
    }
    // Here the three writes succeed and the flush after them fails, so the old sector 0 must stay
    // in place.
    RecordingDevice unflushable(64);
    unflushable.failFlush = true;
    EXPECT_FALSE(FlushBootRecord(record, unflushable, fat.Table()));
    EXPECT_EQ(unflushable.writes.size(), 3u) << "sector 0 written although the flush before it failed";
}

}  // namespace
