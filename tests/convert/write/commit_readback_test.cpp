// The commit's read-back compares what the medium holds with what was meant, a large piece at
// a time and directory clusters by checksum: a change anywhere, in any piece of either FAT copy,
// in a boot sector or in a directory cluster, must still fail the conversion and say where.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "convert/write/commit.h"
#include "convert/write/journal.h"
#include "device/volume_device.h"
#include "fat/boot_record.h"
#include "fat/fat_table.h"
#include "fat/layout.h"
#include "ntfs/cluster_map.h"

using namespace fat32;

namespace {

// Keeps only the sectors written (a large volume costs nothing) and changes one byte of one
// chosen sector on its way to the medium.
class SparseDevice : public CVolumeDevice {
public:
    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        for (std::uint64_t i = 0; i < count; ++i) {
            auto& stored = sectors[sector + i];
            std::memcpy(stored.data(), bytes + i * kSectorBytes, kSectorBytes);
            if (changed && *changed == sector + i)
                stored[40] ^= 0x01;
        }
        return true;
    }
    bool ReadSectors(void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::uint64_t i = 0; i < count; ++i) {
            auto it = sectors.find(sector + i);
            if (it == sectors.end())
                std::memset(out + i * kSectorBytes, 0, kSectorBytes);
            else
                std::memcpy(out + i * kSectorBytes, it->second.data(), kSectorBytes);
        }
        return true;
    }
    bool ReadBackSectors(void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        return ReadSectors(buffer, sector, count);
    }
    bool Flush() override { return true; }
    std::uint64_t GetSectorCount() override { return sectorCount; }

    std::map<std::uint64_t, std::array<std::uint8_t, kSectorBytes>> sectors;
    std::uint64_t sectorCount = 0;
    std::optional<std::uint64_t> changed;
};

struct Commit : ::testing::Test {
    // 512-byte clusters over 1.2 GB: each FAT copy is a little over two read pieces.
    static constexpr std::uint32_t kSectors = 2'400'000;

    Commit()
    {
        EXPECT_EQ(BuildBootRecord(1, kSectors, 63, 255, 512, 0, record), BootLayout::Accepted);
        g = ReadBootGeometry(record);
    }

    // Runs a whole commit with chains all over the FAT and a few directory clusters (cluster 2
    // held back for the commit, the others written at once); the failure message, if any.
    std::optional<std::string> Run(std::optional<std::uint64_t> changedSector)
    {
        SparseDevice device;
        device.changed = changedSector;
        NFat fat(record, device);
        for (std::size_t c = 2; c + 1 < fat.Table().size(); c += 3)
            fat.SetEntry(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c + 1));
        StagedFat directories(fat, [](std::uint32_t c) { return c == kFirstDataCluster; });
        std::vector<std::uint8_t> cluster(kSectorBytes);
        for (std::uint32_t c : kDirectoryClusters) {
            for (std::size_t i = 0; i < cluster.size(); ++i)
                cluster[i] = static_cast<std::uint8_t>(c * 7 + i);
            directories.WriteClusters(cluster.data(), c, 1);
        }
        try {
            CommitFat32(device, record, fat.Table(), directories);
        } catch (const CommitFailure& e) {
            return e.message;
        }
        return std::nullopt;
    }

    std::uint64_t ClusterSector(std::uint32_t cluster) const
    {
        return g.FirstDataSector() + std::uint64_t {cluster - kFirstDataCluster} * g.sectorsPerCluster;
    }

    static constexpr std::uint32_t kDirectoryClusters[] = {2, 3, 4, 900'000};
    BootRecord record {};
    BootGeometry g;
};

TEST_F(Commit, ReadsBackCleanWhenNothingChanged)
{
    EXPECT_EQ(Run(std::nullopt), std::nullopt);
}

TEST_F(Commit, AChangeAnywhereIsFoundAndNamed)
{
    ASSERT_GT(g.fatSize, 2 * kFatPieceSectors) << "the FAT should span several read pieces";
    const std::uint64_t fat1 = g.reservedSectors, fat2 = g.reservedSectors + g.fatSize;
    // Byte 40 of a FAT sector is entry 10 of that sector.
    auto entry = [](std::uint64_t sectorInFat) { return std::to_string(sectorInFat * kFatEntriesPerSector + 10); };
    struct Case {
        const char* what;
        std::uint64_t sector;
        std::string named;
    } cases[] = {
        {"first piece of FAT 1", fat1, "FAT copy 1 differs at entry 10"},
        {"second piece of FAT 1", fat1 + kFatPieceSectors + 5, "FAT copy 1 differs at entry " + entry(kFatPieceSectors + 5)},
        {"last sector of FAT 2", fat2 + g.fatSize - 1, "FAT copy 2 differs at entry " + entry(g.fatSize - 1)},
        {"middle of FAT 2", fat2 + kFatPieceSectors - 1, "FAT copy 2 differs at entry " + entry(kFatPieceSectors - 1)},
        {"backup boot sector", g.backupSector, "boot record at sector " + std::to_string(g.backupSector)},
        {"FSInfo", g.fsInfoSector, "FSInfo at sector " + std::to_string(g.fsInfoSector)},
        {"held-back directory cluster", ClusterSector(2), "directory cluster 2 differs"},
        {"directory cluster written at once", ClusterSector(4), "directory cluster 4 differs"},
        {"a lone directory cluster far out", ClusterSector(900'000), "directory cluster 900000 differs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::string> failure = Run(c.sector);
        ASSERT_TRUE(failure) << "a changed sector read back as success";
        EXPECT_NE(failure->find("does not read back as it was written"), std::string::npos) << *failure;
        EXPECT_NE(failure->find(c.named), std::string::npos) << *failure;
    }
}

// The user heard no warning about the last step, so it may not run without its journal: when
// the room for one is gone by then, the commit stops before its first write, NTFS whole.
TEST_F(Commit, WithoutRoomForThePromisedJournalNothingOfTheCommitIsWritten)
{
    SparseDevice device;
    device.sectorCount = kSectors;
    NFat fat(record, device);
    StagedFat directories(fat, [](std::uint32_t c) { return c == kFirstDataCluster; });
    std::vector<std::uint8_t> cluster(kSectorBytes, 0x5A);
    for (std::uint32_t c : kDirectoryClusters)
        directories.WriteClusters(cluster.data(), c, 1);
    const auto before = device.sectors;
    const NtfsClusterMap everyClusterUsed({}, 0, 1);  // no place is safe for a journal
    for (bool promised : {true, false}) {
        SCOPED_TRACE(promised ? "promised" : "warned about");
        CommitSafety safety;
        safety.ntfsUse = &everyClusterUsed;
        safety.journalPromised = promised;
        try {
            CommitFat32(device, record, fat.Table(), directories, &safety);
            EXPECT_FALSE(promised) << "the commit ran without the journal it promised";
        } catch (const CommitFailure& e) {
            ADD_FAILURE() << "failed inside the commit: " << e.message;
        } catch (const SimpleException& e) {
            EXPECT_TRUE(promised) << e.message;
            EXPECT_EQ(e.message, kNoJournalRoomText);
            EXPECT_TRUE(device.sectors == before) << "the commit wrote before it stopped";
        }
        EXPECT_FALSE(safety.journaled);
    }
}

TEST(ClusterChecksum, EveryByteAndPlaceCounts)
{
    std::vector<std::uint8_t> bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31);
    const std::uint64_t base = ClusterChecksum(bytes.data(), bytes.size());
    // One flipped bit anywhere (the word loop and the tail alike), two swapped bytes, zeros.
    for (std::size_t at : {std::size_t {0}, std::size_t {7}, std::size_t {8}, std::size_t {2049}, std::size_t {4095}}) {
        for (int bit : {0, 7}) {
            bytes[at] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_NE(ClusterChecksum(bytes.data(), bytes.size()), base) << at << " bit " << bit;
            bytes[at] ^= static_cast<std::uint8_t>(1 << bit);
        }
    }
    std::swap(bytes[100], bytes[200]);
    EXPECT_NE(ClusterChecksum(bytes.data(), bytes.size()), base) << "bytes swapped";
    std::swap(bytes[100], bytes[200]);
    EXPECT_EQ(ClusterChecksum(bytes.data(), bytes.size()), base);
    std::vector<std::uint8_t> zeros(4096), shorter(4095);
    EXPECT_NE(ClusterChecksum(zeros.data(), zeros.size()), ClusterChecksum(shorter.data(), shorter.size()));
    EXPECT_NE(ClusterChecksum(zeros.data(), zeros.size()), base);
}

}  // namespace
