#include <gtest/gtest.h>

#include "fat/fat_table.h"
#include "support/fat_test_util.h"
#include "support/recording_device.h"

namespace {

TEST(CopyClusters, ConsecutiveClustersGoInOneTransferAndOnlyUnreadableOnesBecomeZeros)
{
    constexpr std::uint32_t kSectors = 16384;
    RecordingDevice device(kSectors);
    BootRecord record = MakeRecord(2, kSectors);
    NFat fat(record, device);
    // Source clusters 100..109 (of 1 KiB) hold their own number; cluster 104 cannot be read.
    for (std::uint32_t c = 100; c < 110; ++c)
        std::fill_n(device.Sector(2 * c), 1024, static_cast<std::uint8_t>(c));
    device.failRead = [](std::uint64_t sector, std::uint64_t count) { return sector <= 208 && 208 < sector + count; };

    fat.CopyClusters(100, 500, 10);
    for (std::uint32_t i = 0; i < 10; ++i) {
        std::uint8_t want = i == 4 ? 0 : static_cast<std::uint8_t>(100 + i);
        EXPECT_EQ(*device.Sector(2 * (500 + i)), want) << i;
        EXPECT_EQ(*(device.Sector(2 * (500 + i)) + 1023), want) << i;
    }
    // One read of all ten, then one per cluster to find the bad one; the good part of the span
    // is written with as few writes as the failure allows.
    ASSERT_FALSE(device.reads.empty());
    EXPECT_EQ(device.reads.front().count, 20u);
    device.reads.clear();
    device.writes.clear();
    device.failRead = nullptr;
    fat.CopyClusters(100, 600, 10);
    EXPECT_EQ(device.reads.size(), 1u);
    EXPECT_EQ(device.writes.size(), 1u);
}

TEST(CopyClusters, PastTheKeptBytesTheCopyIsZerosAndTheSourceIsNotRead)
{
    constexpr std::uint32_t kSectors = 16384;
    RecordingDevice device(kSectors);
    BootRecord record = MakeRecord(2, kSectors);
    NFat fat(record, device);
    for (std::uint32_t c = 100; c < 110; ++c)
        std::fill_n(device.Sector(2 * c), 1024, static_cast<std::uint8_t>(c));
    // Cluster 104 lies past what is kept: that it cannot be read is no damage.
    device.failRead = [](std::uint64_t sector, std::uint64_t count) { return sector <= 208 && 208 < sector + count; };

    constexpr std::uint64_t kKeep = 2 * 1024 + 300;  // inside a sector of cluster 102
    fat.CopyClusters(100, 500, 10, kKeep);
    std::vector<std::uint8_t> want;
    for (std::uint32_t c = 100; c < 110; ++c)
        want.insert(want.end(), 1024, static_cast<std::uint8_t>(c));
    std::fill(want.begin() + kKeep, want.end(), std::uint8_t {0});
    const std::vector<std::uint8_t> got(device.Sector(2 * 500), device.Sector(2 * 500) + 10 * 1024);
    EXPECT_EQ(got, want);
    EXPECT_EQ(fat.ZeroFilledSectors(), 0u);
    ASSERT_EQ(device.reads.size(), 1u);
    EXPECT_EQ(device.reads.front().count, 5u) << "only the sectors that hold kept bytes are read";
}

}  // namespace
