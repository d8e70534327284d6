#include "fat/cluster_bitmap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "core/failure.h"
#include "fat/boot_record.h"
#include "fat/layout.h"
#include "support/fat_test_util.h"
#include "support/recording_device.h"

using namespace fat32;

namespace {

// 4 KiB NTFS clusters, four to a FAT cluster; a data area of 40 FAT clusters whose grid starts
// at NTFS cluster 10, so the grid is not aligned to anything else.
struct Bitmap : ::testing::Test {
    static constexpr std::uint32_t kRatio = 4;
    static constexpr std::uint32_t kStart = 10;
    static constexpr std::uint32_t kGroups = 40;
    static constexpr std::uint32_t kLast = kStart + kRatio * kGroups - 1;

    static constexpr NtfsGeometry kVolume {4096, 512, 1'600};

    Bitmap() : device(1'600), bitmap(device, kVolume, FatGrid {kRatio, kStart, kLast, 128}, UsedClusters(kVolume)) {}
    // Group k of the data area (FAT cluster k + 2).
    static std::uint64_t Group(std::uint32_t k) { return kStart + k * kRatio; }

    RecordingDevice device;
    NBitmap bitmap;
};

TEST_F(Bitmap, Construction)
{
    EXPECT_EQ(bitmap.BitCount(), 200u);
    EXPECT_EQ(bitmap.Used().Bytes().size(), 25u);
    EXPECT_EQ(bitmap.MoveBufferBytes(), 524'288u);
    EXPECT_EQ(bitmap.GetClusterBytes(), 16'384u);
    EXPECT_EQ(bitmap.ReservedStart(), NBitmap::kNoReserved);

    RecordingDevice dev(64);
    const NtfsGeometry wideVolume {65'536, 512, (std::uint64_t {1} << 32) + 1'000};
    NBitmap wide(dev, wideVolume, FatGrid {2, 0, 0, 2}, UsedClusters(wideVolume));
    EXPECT_EQ(wide.BitCount(), 1'000u / 128);  // the sector count's low 32 bits
    EXPECT_EQ(wide.Used().Bytes().size(), 1u);
    EXPECT_EQ(wide.MoveBufferBytes(), 524'288u);
}

TEST_F(Bitmap, BitAccess)
{
    bitmap.SetBits(5, 12);  // crosses two byte boundaries
    for (std::uint64_t c = 0; c < 30; ++c)
        EXPECT_EQ(bitmap.TestBit(c), c >= 5 && c < 17) << c;
    EXPECT_EQ(bitmap.Used().Bytes()[0], 0xE0);
    EXPECT_EQ(bitmap.Used().Bytes()[1], 0xFF);
    EXPECT_EQ(bitmap.Used().Bytes()[2], 0x01);
    bitmap.ClearBit(8);
    bitmap.ClearBits(15, 2);
    bitmap.SetBit(0);
    EXPECT_FALSE(bitmap.TestBit(8));
    EXPECT_FALSE(bitmap.TestBit(15));
    EXPECT_FALSE(bitmap.TestBit(16));
    EXPECT_TRUE(bitmap.TestBit(14));
    EXPECT_TRUE(bitmap.TestBit(0));
}

TEST_F(Bitmap, ToFatClusterAndWriteClusters)
{
    EXPECT_EQ(bitmap.ToFatCluster(kStart), 2);
    EXPECT_EQ(bitmap.ToFatCluster(kStart + kRatio - 1), 2);
    EXPECT_EQ(bitmap.ToFatCluster(kStart + kRatio), 3);
    // In front of the data area the unsigned difference wraps to a large number.
    EXPECT_GT(bitmap.ToFatCluster(kStart - 1), 0x3FFFFFFF);

    std::vector<std::uint8_t> data(2 * 16'384, 0x77);
    bitmap.WriteClusters(data.data(), 2, 1);
    bitmap.WriteClusters(data.data(), 5, 2);
    ASSERT_EQ(device.writes.size(), 2u);
    EXPECT_EQ(device.writes[0].sector, 8u * kStart);
    EXPECT_EQ(device.writes[0].count, 8u * kRatio);
    EXPECT_EQ(device.writes[1].sector, 8u * (kStart + 3 * kRatio));
    EXPECT_EQ(device.writes[1].count, 2u * 8 * kRatio);

    // A lost write stops the conversion with the device's words.
    device.failWrite = [](std::uint64_t, std::uint64_t) { return true; };
    device.SetLastError(EIO);
    try {
        bitmap.WriteClusters(data.data(), 2, 1);
        ADD_FAILURE() << "a failed write was only logged";
    } catch (const SimpleException& e) {
        EXPECT_NE(e.message.find("Input/output error"), std::string::npos) << e.message;
    }
}

TEST_F(Bitmap, GroupStartFollowsTheGrid)
{
    EXPECT_EQ(bitmap.GroupStart(kStart), kStart);
    EXPECT_EQ(bitmap.GroupStart(kStart + 5), kStart + 4);
    EXPECT_EQ(bitmap.GroupStart(kStart + 7), kStart + 4);
    // In front of the data area it moves towards dataStart.
    EXPECT_EQ(bitmap.GroupStart(kStart - 1), kStart);
    EXPECT_EQ(bitmap.GroupStart(kStart - 5), kStart - 4);
}

TEST_F(Bitmap, FindFreeGroupStaysOnTheGridFromTheCursorOn)
{
    // The cursor in the middle of a free FAT cluster: that FAT cluster's start.
    bitmap.SetCursor(kStart + 6);
    EXPECT_EQ(bitmap.FindFreeGroup(), Group(1));
    EXPECT_EQ(bitmap.Cursor(), Group(1));
    // Nothing is marked: the same FAT cluster again.
    EXPECT_EQ(bitmap.FindFreeGroup(), Group(1));

    // One used member is enough to pass a FAT cluster over.
    bitmap.SetBit(Group(1) + 3);
    EXPECT_EQ(bitmap.FindFreeGroup(), Group(2));

    // Free FAT clusters behind the cursor are not found.
    bitmap.SetBits(Group(2), kLast + 1 - Group(2));
    const std::uint32_t cursor = bitmap.Cursor();
    EXPECT_EQ(bitmap.FindFreeGroup(), NBitmap::kNone);
    EXPECT_EQ(bitmap.Cursor(), cursor);
    bitmap.SetCursor(kStart);
    EXPECT_EQ(bitmap.FindFreeGroup(), Group(0));
}

TEST_F(Bitmap, FindFreeGroupSkipsTheReservedFatCluster)
{
    bitmap.Reserve(kStart);
    EXPECT_EQ(bitmap.FindFreeGroup(), Group(1));
    bitmap.Unreserve();
    bitmap.SetCursor(kStart);
    EXPECT_EQ(bitmap.FindFreeGroup(), Group(0));
}

TEST_F(Bitmap, LastFatClusterOfTheArea)
{
    bitmap.SetCursor(static_cast<std::uint32_t>(Group(kGroups - 1)) + 2);
    EXPECT_EQ(bitmap.FindFreeGroup(), Group(kGroups - 1));
    bitmap.SetBit(kLast);
    EXPECT_EQ(bitmap.FindFreeGroup(), NBitmap::kNone);
}

TEST_F(Bitmap, PartlyUsedFatCluster)
{
    bitmap.SetBits(Group(0), kRatio);  // full
    bitmap.SetBit(Group(2));           // partly used: member 0 in use
    bitmap.SetBit(Group(2) + 2);
    EXPECT_TRUE(bitmap.IsGroupFull(Group(0) + 3));
    EXPECT_FALSE(bitmap.IsGroupFull(Group(2) + 1));
    EXPECT_FALSE(bitmap.IsGroupFull(Group(1)));
    bitmap.SetBits(Group(0), 0);

    EXPECT_EQ(bitmap.FindFreeGroup(), Group(1));
    bitmap.SetCursor(kStart);
    EXPECT_EQ(bitmap.FindPartlyUsedGroup(), Group(2) + 1);
    EXPECT_EQ(bitmap.Cursor(), Group(2));

    bitmap.SetBits(Group(2), kRatio);
    EXPECT_EQ(bitmap.FindPartlyUsedGroup(), NBitmap::kNone);
    EXPECT_EQ(bitmap.Cursor(), Group(2));

    // The reserved FAT cluster is not skipped here.
    bitmap.SetCursor(kStart);
    bitmap.Reserve(kStart);
    bitmap.ClearBit(Group(0) + 3);
    EXPECT_EQ(bitmap.FindPartlyUsedGroup(), Group(0) + 3);
}

TEST_F(Bitmap, HeldClustersAreNeverHandedOut)
{
    // Group 0: one held member; group 1: partly used, its free members held but one;
    // group 2: free and not held; group 3: partly used with only held free members.
    bitmap.Hold(Group(0) + 2);
    bitmap.SetBit(Group(1));
    bitmap.Hold(Group(1) + 1);
    bitmap.Hold(Group(1) + 2);
    bitmap.SetBit(Group(3));
    for (std::uint32_t m = 1; m < kRatio; ++m)
        bitmap.Hold(Group(3) + m);

    EXPECT_EQ(bitmap.FindFreeGroup(), Group(2));
    bitmap.SetCursor(kStart);
    EXPECT_EQ(bitmap.FindPartlyUsedGroup(), Group(1) + 3);
    bitmap.SetBit(Group(1) + 3);
    EXPECT_EQ(bitmap.FindPartlyUsedGroup(), NBitmap::kNone) << "group 3 has no free member that is not held";
    bitmap.SetCursor(kStart);
    EXPECT_EQ(bitmap.AllocChain(2), (std::vector<std::uint32_t> {4, 6}));

    // Released, group 0 is free again.
    bitmap.Release(Group(0), kRatio);
    bitmap.SetCursor(kStart);
    EXPECT_EQ(bitmap.FindFreeGroup(), Group(0));
}

TEST_F(Bitmap, AllocChainHandsOutWholeFatClusters)
{
    EXPECT_EQ(bitmap.AllocChain(3), (std::vector<std::uint32_t> {2, 3, 4}));
    EXPECT_EQ(bitmap.Table()[2], 3u);
    EXPECT_EQ(bitmap.Table()[3], 4u);
    EXPECT_EQ(bitmap.Table()[4], kFatEndOfChain);
    EXPECT_TRUE(bitmap.IsGroupFull(Group(2)));
    EXPECT_FALSE(bitmap.TestBit(Group(3)));

    // Around a partly used and the reserved FAT cluster.
    bitmap.SetBit(Group(4) + 1);
    bitmap.Reserve(static_cast<std::uint32_t>(Group(5)));
    EXPECT_EQ(bitmap.AllocChain(2), (std::vector<std::uint32_t> {5, 8}));
    EXPECT_EQ(bitmap.Table()[5], 8u);
    EXPECT_EQ(bitmap.Table()[8], kFatEndOfChain);
}

TEST_F(Bitmap, ExhaustedAreaThrows)
{
    bitmap.SetBits(kStart, kLast + 1 - kStart);
    bitmap.ClearBits(Group(7), kRatio);
    EXPECT_EQ(bitmap.AllocChain(1), (std::vector<std::uint32_t> {9}));
    try {
        bitmap.AllocChain(1);
        FAIL() << "allocated without a free FAT cluster";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.cause, FailureCause::kRefused);
        EXPECT_EQ(e.message, "cann't find free cluster.");
    }
}

TEST_F(Bitmap, IsRangeInDataArea)
{
    bitmap.Reserve(kStart);
    struct Case {
        std::int64_t first;
        std::int32_t count;
        bool inside;
    } cases[] = {
        {kStart + kRatio, static_cast<std::int32_t>(kLast - kStart - kRatio + 1), true},  // all but the reserved
        {kStart + kRatio - 1, 2, false},                                                   // touches the reserved
        {kStart, 1, false},
        {kLast, 1, true},
        {kLast, 2, false},   // one past the end
        {kStart - 1, 0, true},
        {-5, 0, true},
        {-5, 10, false},
        {kStart - 1, 1, false},
        {kStart + kRatio, -3, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bitmap.IsRangeInDataArea(c.first, c.count), c.inside) << c.first << " + " << c.count;

    bitmap.Unreserve();
    EXPECT_TRUE(bitmap.IsRangeInDataArea(kStart, static_cast<std::int32_t>(kLast - kStart + 1)));
}

// Built from an accepted boot record, the allocator writes FAT cluster 2 where the record puts
// the data area, ends where the volume ends, and keeps a FAT as long as the record's.
TEST(BitmapFromBootRecord, FollowsTheRecordsLayout)
{
    constexpr std::uint32_t kSectors = 300'000;
    const BootRecord record = MakeRecord(8, kSectors);
    const BootGeometry g = ReadBootGeometry(record);
    ASSERT_EQ(g.sectorsPerCluster, 8u);
    RecordingDevice device(kSectors);
    const NtfsGeometry volume {1024, 512, kSectors};  // two sectors per NTFS cluster
    NBitmap bitmap(device, volume, GridOf(record, 2), UsedClusters(volume));
    EXPECT_EQ(bitmap.Ratio(), 4u);
    EXPECT_EQ(bitmap.GetClusterBytes(), 4096u);
    EXPECT_EQ(bitmap.Table().size(), std::size_t {g.fatSize} * 128);
    EXPECT_EQ(bitmap.Table()[0], kFatEntry0);
    EXPECT_EQ(bitmap.Cursor(), bitmap.DataStart()) << "the search starts at the data area";

    std::vector<std::uint8_t> data(4096, 0x5A);
    bitmap.WriteClusters(data.data(), 2, 1);
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0].sector, g.FirstDataSector());
    EXPECT_EQ(device.writes[0].count, 8u);
    // The last FAT cluster the record counts is the last one handed out.
    const std::uint32_t lastFat = g.ClusterCount() + 1;
    bitmap.SetCursor(static_cast<std::uint32_t>(bitmap.DataStart() + std::uint64_t {lastFat - 2} * 4));
    EXPECT_EQ(bitmap.AllocChain(1), (std::vector<std::uint32_t> {lastFat}));
    EXPECT_THROW(bitmap.AllocChain(1), SimpleException);
}

// The NTFS volume ends inside the last FAT cluster: the clusters without a bit are never
// handed out, and a search that reaches them ends instead of handing them out forever.
TEST(BitmapShortVolume, ClustersBeyondTheBitsCountAsUsed)
{
    RecordingDevice device(64);
    const NtfsGeometry volume {512, 512, 30};  // bits for clusters 0..29
    // Groups 2..5, .., 26..29, 30..33.
    NBitmap bitmap(device, volume, FatGrid {4, 2, 33, 16}, UsedClusters(volume));
    bitmap.SetCursor(26);
    EXPECT_FALSE(bitmap.TestBit(29));
    EXPECT_TRUE(bitmap.TestBit(30));
    EXPECT_TRUE(bitmap.IsGroupFull(31));
    EXPECT_EQ(bitmap.AllocChain(1), (std::vector<std::uint32_t> {8}));
    EXPECT_THROW(bitmap.AllocChain(1), SimpleException);
    bitmap.SetBit(33);  // nothing to mark, nothing overrun
    EXPECT_EQ(bitmap.Used().Bytes().size(), 4u);
}

// A group larger than a byte, off the byte grid, read partly byte-wise.
TEST(BitmapWideGroups, CountsAcrossBytes)
{
    RecordingDevice device(64);
    const NtfsGeometry volume {512, 512, 1'024};
    NBitmap bitmap(device, volume, FatGrid {32, 3, 3 + 32 * 10 - 1}, UsedClusters(volume));
    bitmap.SetBits(3, 31);
    EXPECT_FALSE(bitmap.IsGroupFull(3));
    EXPECT_EQ(bitmap.FindPartlyUsedGroup(), 34u);
    bitmap.SetBit(34);
    EXPECT_TRUE(bitmap.IsGroupFull(20));
    bitmap.SetBit(3 + 32 + 17);
    bitmap.SetCursor(3);
    EXPECT_EQ(bitmap.FindFreeGroup(), 3u + 64);
}

}  // namespace
