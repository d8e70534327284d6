#include "fat/fat_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include "core/failure.h"
#include "core/progress.h"
#include "fat/layout.h"
#include "support/fat_test_util.h"
#include "platform/le.h"
#include "support/recording_device.h"

using namespace fat32;

namespace {

// 1 MiB-ish volume with 4 KiB clusters: a handful of FAT sectors, ~250 clusters.
struct SmallFat : ::testing::Test {
    static constexpr std::uint32_t kSectors = 2'048;
    SmallFat() : record(MakeRecord(8, kSectors)), device(kSectors), fat(record, device) {}
    BootRecord record;
    RecordingDevice device;
    NFat fat;
};

TEST_F(SmallFat, FreshTableHasOnlyTheReservedEntries)
{
    const BootGeometry g = ReadBootGeometry(record);
    ASSERT_EQ(fat.Table().size(), g.fatSize * 128u);
    EXPECT_EQ(fat.GetEntry(0), 0x0FFFFFF8u);
    EXPECT_EQ(fat.GetEntry(1), 0x0FFFFFFFu);
    for (std::uint32_t c = 2; c < fat.Table().size(); ++c)
        ASSERT_EQ(fat.GetEntry(c), 0u) << c;
    EXPECT_EQ(fat.NextFree(), 2u);
    EXPECT_EQ(fat.FirstDataSector(), g.reservedSectors + 2 * g.fatSize);
    EXPECT_EQ(fat.ClusterCount(), (g.totalSectors - fat.FirstDataSector()) / 8);
    EXPECT_EQ(fat.GetClusterBytes(), 4096u);
}

TEST_F(SmallFat, ChainsTakeTheNextFreeClustersInOrder)
{
    EXPECT_EQ(fat.AllocChain(3), (std::vector<std::uint32_t> {2, 3, 4}));
    EXPECT_EQ(fat.GetEntry(2), 3u);
    EXPECT_EQ(fat.GetEntry(3), 4u);
    EXPECT_EQ(fat.GetEntry(4), kFatEndOfChain);
    EXPECT_EQ(fat.NextFree(), 4u);

    // A used cluster is stepped over; the chain stays one chain.
    fat.SetEntry(6, kFatEndOfChain);
    EXPECT_EQ(fat.AllocChain(2), (std::vector<std::uint32_t> {5, 7}));
    EXPECT_EQ(fat.GetEntry(5), 7u);
    EXPECT_EQ(fat.GetEntry(7), kFatEndOfChain);
}

TEST_F(SmallFat, UsedClusterInsideAFreshSearch)
{
    fat.SetEntry(3, kFatEndOfChain);
    EXPECT_EQ(fat.AllocChain(2), (std::vector<std::uint32_t> {2, 4}));
}

TEST_F(SmallFat, FindFreeChainReportsFirstAndLast)
{
    std::uint32_t last = 99;
    EXPECT_EQ(fat.FindFreeChain(0, &last), 0u);
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(fat.FindFreeChain(4, &last), 2u);
    EXPECT_EQ(last, 5u);
}

TEST_F(SmallFat, LastClusterIsUsableAndThenTheAreaIsExhausted)
{
    const std::uint32_t lastCluster = fat.ClusterCount() + 1;
    fat.StartFreeSearchAt(lastCluster);
    EXPECT_EQ(fat.AllocChain(1), (std::vector<std::uint32_t> {lastCluster}));
    // Clusters behind nextFree are not looked at again, so the area counts as full.
    try {
        fat.AllocChain(1);
        FAIL() << "allocated past the data area";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.cause, FailureCause::kRefused);
        EXPECT_EQ(e.message, "cann't find free cluster.");
    }
    // The table's spare entries behind the data area are never handed out.
    ASSERT_GT(fat.Table().size(), lastCluster + 1);
    EXPECT_EQ(fat.GetEntry(lastCluster + 1), 0u);
}

TEST_F(SmallFat, ChainLongerThanTheFreeSpaceFails)
{
    EXPECT_THROW(fat.AllocChain(fat.ClusterCount() + 1), SimpleException);
    fat.StartFreeSearchAt(2);
    EXPECT_THROW(fat.FindFreeChain(fat.ClusterCount() + 1), SimpleException);
}

// Held clusters are passed over by every chain, taken in order by ChainHeld, and never show in
// the table that goes to disk: a mark there would read as a bad cluster.
TEST_F(SmallFat, HeldClustersStayOutOfChainsAndOutOfTheTable)
{
    for (std::uint32_t c : {3u, 4u, 9u})
        fat.Hold(c);
    EXPECT_TRUE(fat.IsHeld(4));
    EXPECT_FALSE(fat.IsHeld(5));
    EXPECT_EQ(fat.AllocChain(3), (std::vector<std::uint32_t> {2, 5, 6}));
    std::uint32_t last = 0;
    EXPECT_EQ(fat.FindFreeChain(3, &last), 7u);
    EXPECT_EQ(last, 10u) << "cluster 9 is held";
    EXPECT_EQ(std::count(fat.Table().begin(), fat.Table().end(), 0x0FFFFFF7u), 0);
    EXPECT_EQ(fat.GetEntry(9), kFatFree);

    // The held ones in order behind cluster 6, released as they are linked.
    EXPECT_EQ(fat.ChainHeld(3, 6), 3u);
    EXPECT_EQ(fat.GetEntry(6), 3u);
    EXPECT_EQ(fat.GetEntry(3), 4u);
    EXPECT_EQ(fat.GetEntry(4), 9u);
    EXPECT_EQ(fat.GetEntry(9), kFatEndOfChain);
    EXPECT_FALSE(fat.IsHeld(9));

    // Released, a held cluster is free for the next search from the front.
    fat.Hold(12);
    fat.ReleaseHeld();
    fat.StartFreeSearchAt(2);
    EXPECT_EQ(fat.AllocChain(2), (std::vector<std::uint32_t> {11, 12}));
}

TEST_F(SmallFat, ToFatClusterCountsFromTheDataArea)
{
    const std::int64_t dataCluster = fat.FirstDataSector() / 8;
    EXPECT_EQ(fat.ToFatCluster(dataCluster), 2);
    EXPECT_EQ(fat.ToFatCluster(dataCluster + 10), 12);
    EXPECT_EQ(fat.ToFatCluster(0), 2 - dataCluster);
    EXPECT_LT(fat.ToFatCluster(0), 0);
    // Only the low 32 bits of the NTFS cluster number count.
    EXPECT_EQ(fat.ToFatCluster((std::uint64_t {1} << 32) + dataCluster), 2);
}

TEST_F(SmallFat, WriteClustersGoesToTheDataArea)
{
    std::vector<std::uint8_t> data(2 * 4096, 0x5A);
    fat.WriteClusters(data.data(), 2, 2);
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0].sector, fat.FirstDataSector());
    EXPECT_EQ(device.writes[0].count, 16u);
    EXPECT_EQ(device.Sector(fat.FirstDataSector() + 15)[511], 0x5A);

    // A failed write stops the conversion, in the device's words.
    device.failWrite = [](std::uint64_t, std::uint64_t) { return true; };
    device.SetLastError(ENOSPC);
    try {
        fat.WriteClusters(data.data(), 5, 1);
        ADD_FAILURE() << "a failed write was only logged";
    } catch (const SimpleException& e) {
        EXPECT_NE(e.message.find("No space left on device"), std::string::npos) << e.message;
    }
    EXPECT_EQ(device.writes.back().sector, fat.FirstDataSector() + 3 * 8);
}

TEST_F(SmallFat, CopyClusterCopiesOrZeroes)
{
    std::fill_n(device.Sector(8 * 40), 4096, std::uint8_t {0x11});
    fat.CopyCluster(40, 50);
    EXPECT_EQ(device.Sector(8 * 50)[0], 0x11);
    EXPECT_EQ(device.Sector(8 * 50 + 7)[511], 0x11);

    // An unreadable source becomes a cluster of zeros at the destination.
    std::fill_n(device.Sector(8 * 60), 4096, std::uint8_t {0x22});
    device.failRead = [](std::uint64_t, std::uint64_t) { return true; };
    fat.CopyCluster(40, 60);
    EXPECT_EQ(device.Sector(8 * 60)[0], 0);
    EXPECT_EQ(device.Sector(8 * 60 + 7)[511], 0);
    EXPECT_EQ(fat.ZeroFilledSectors(), 8u) << "zeros written without a count the user can be told of";
}

// ---- Writing both FAT copies ----

// A layout whose FAT is exactly 300 sectors (512-byte clusters).
struct FatOf300 : ::testing::Test {
    static constexpr std::uint32_t kSectors = 38'986;
    FatOf300() : record(MakeRecord(1, kSectors)), device(kSectors), table(MakeEmptyFatTable(record))
    {
        g = ReadBootGeometry(record);
        for (std::uint32_t c = 2; c < 40'000 && c < table.size(); ++c)
            table[c] = c * 2654435761u;  // something unlike its neighbours
    }
    // The FAT copy starting at `start` holds the table, byte for byte.
    void ExpectCopy(std::uint32_t start)
    {
        for (std::uint32_t s = 0; s < g.fatSize; ++s) {
            ByteView v(device.Sector(start + s), 512);
            for (std::uint32_t e = 0; e < 128; ++e)
                ASSERT_EQ(v.u32(e * 4), table[s * 128 + e]) << "sector " << s << " entry " << e;
        }
    }
    BootRecord record;
    BootGeometry g;
    RecordingDevice device;
    FatTable table;
};

TEST_F(FatOf300, BothCopiesHoldTheTable)
{
    ASSERT_EQ(g.fatSize, 300u);
    ASSERT_TRUE(FlushFatTable(record, device, table));
    ExpectCopy(g.reservedSectors);
    ExpectCopy(g.reservedSectors + 300);
    ByteView v(device.Sector(g.reservedSectors), 512);
    EXPECT_EQ(v.u32(0), 0x0FFFFFF8u);
    EXPECT_EQ(v.u32(4), 0x0FFFFFFFu);
}

// A FAT of several pieces, checked as it is written rather than kept: the volume is large and
// nothing of it but the FAT matters here.
class FatCheckingDevice : public CVolumeDevice {
public:
    explicit FatCheckingDevice(std::function<void(const std::uint8_t*, std::uint64_t, std::uint64_t)> check)
        : check(std::move(check))
    {
    }
    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        writes.emplace_back(sector, count);
        if (failAt && *failAt == sector)
            return false;
        check(static_cast<const std::uint8_t*>(buffer), sector, count);
        return true;
    }
    std::function<void(const std::uint8_t*, std::uint64_t, std::uint64_t)> check;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> writes;
    std::optional<std::uint64_t> failAt;
};

struct FractionLog : IProgressInfor {
    void SetFraction(float f) override { fractions.push_back(f); }
    void SetText(const std::string&) override {}
    std::vector<float> fractions;
};

struct LargeFat : ::testing::Test {
    // 512-byte clusters: a FAT of about 2.3 pieces a copy.
    static constexpr std::uint32_t kSectors = 2'400'000;
    LargeFat() : record(MakeRecord(1, kSectors)), table(MakeEmptyFatTable(record))
    {
        g = ReadBootGeometry(record);
        for (std::size_t c = 2; c < table.size(); ++c)
            table[c] = static_cast<std::uint32_t>(c * 2654435761u) & 0x0FFFFFFF;
    }
    // Every written sector of either copy holds the table's entries, little-endian.
    void Check(const std::uint8_t* bytes, std::uint64_t sector, std::uint64_t count)
    {
        const std::uint64_t start = sector < g.reservedSectors + g.fatSize ? g.reservedSectors : g.reservedSectors + g.fatSize;
        ByteView v(bytes, count * 512);
        for (std::uint64_t e = 0; e < count * 128; e += 97) {  // a spread of entries; all would be slow under ASan
            const std::uint64_t entry = (sector - start) * 128 + e;
            ASSERT_EQ(v.u32(e * 4), table[entry]) << "entry " << entry;
        }
    }
    BootRecord record;
    BootGeometry g;
    FatTable table;
};

TEST_F(LargeFat, WrittenInOrderInPiecesThatCoverBothCopies)
{
    ASSERT_GT(g.fatSize, 2 * kFatPieceSectors);
    FatCheckingDevice device([&](const std::uint8_t* b, std::uint64_t s, std::uint64_t n) { Check(b, s, n); });
    FractionLog progress;
    ASSERT_TRUE(FlushFatTable(record, device, table, &progress));
    std::uint64_t next = g.reservedSectors;
    for (auto [sector, count] : device.writes) {
        EXPECT_EQ(sector, next) << "pieces leave a gap or overlap";
        EXPECT_LE(count, kFatPieceSectors);
        next = sector + count;
    }
    EXPECT_EQ(next, g.reservedSectors + 2ull * g.fatSize);
    EXPECT_GE(device.writes.size(), 6u);
    ASSERT_FALSE(progress.fractions.empty());
    for (std::size_t i = 1; i < progress.fractions.size(); ++i)
        EXPECT_GE(progress.fractions[i], progress.fractions[i - 1]) << "the bar went back";
    EXPECT_FLOAT_EQ(progress.fractions.back(), 1.0f);
}

TEST_F(LargeFat, AnyFailedPieceFailsTheFlushAndStopsTheWriting)
{
    // Both copies must be whole: a failed piece ends the flush at once, whichever copy it is in.
    FatCheckingDevice whole([](const std::uint8_t*, std::uint64_t, std::uint64_t) {});
    ASSERT_TRUE(FlushFatTable(record, whole, table));
    const auto& pieces = whole.writes;
    const std::size_t secondCopy = static_cast<std::size_t>(
        std::find_if(pieces.begin(), pieces.end(), [&](auto p) { return p.first == g.reservedSectors + g.fatSize; }) -
        pieces.begin());
    ASSERT_LT(secondCopy, pieces.size());
    for (std::size_t failing : {std::size_t {0}, std::size_t {1}, secondCopy, pieces.size() - 1}) {
        SCOPED_TRACE(failing);
        FatCheckingDevice device([](const std::uint8_t*, std::uint64_t, std::uint64_t) {});
        device.failAt = pieces[failing].first;
        EXPECT_FALSE(FlushFatTable(record, device, table));
        EXPECT_EQ(device.writes.size(), failing + 1);
    }
}

TEST(FlushFatTable, NoFatIsAFailure)
{
    BootRecord record {};
    RecordingDevice device(64);
    std::vector<std::uint32_t> table(128);
    EXPECT_FALSE(FlushFatTable(record, device, table));
    EXPECT_TRUE(device.writes.empty());
}

}  // namespace
