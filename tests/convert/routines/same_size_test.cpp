/*
 * Checks a conversion in which an NTFS cluster and a FAT cluster are the same size, so file data
 * can stay where it is unless it lies below FAT cluster 3. Each test builds a small file tree over
 * an in-memory device, plans the chains, and then follows the FAT to see where the data ended up.
 * Planning comes first: it links the clusters that stay and collects the others in a
 * RelocationSet, which the relocation step then works through. The last test drives the whole
 * conversion up to its gate and checks the space limit.
 */
#include "convert/routines/same_size.h"

#include "convert/names/fat_names.h"

#include <gtest/gtest.h>

#include "fat/boot_record.h"
#include "ntfs/layout.h"
#include "platform/le.h"
#include "support/recording_device.h"
#include "support/tree_builder.h"

namespace {

using namespace fat32;

constexpr std::uint32_t kSectors = 8192;  // 4 MiB of 512-byte clusters

// One cluster is one 512-byte sector here, so an NTFS cluster number from Lcn() can be passed
// directly to device.Sector().
struct Volume {
    Volume() : device(kSectors)
    {
        // The boot record has to be built first, because the geometry that Lcn() depends on is
        // read back from it.
        BuildBootRecord(1, kSectors, 63, 255, 512, 0, boot);
        geometry = ReadBootGeometry(boot);
    }
    // The NTFS cluster that becomes FAT cluster `c`.
    std::int64_t Lcn(std::int64_t c) const { return geometry.FirstDataSector() + c - 2; }

    RecordingDevice device;
    BootRecord boot {};
    BootGeometry geometry;
    TreeBuilder trees {512};
};

std::vector<std::uint32_t> Chain(const NFat& fat, std::uint32_t first)
{
    std::vector<std::uint32_t> chain;
    // A free entry (0) ends the walk as well as an end mark, and the limit of 64 stops a chain
    // that loops.
    for (std::uint32_t c = first; c >= 2 && c < kFatEndOfChain && chain.size() < 64; c = fat.GetEntry(c))
        chain.push_back(c);
    return chain;
}

TEST(SameClusterSize, DataThatStaysGetsItsChainAndWhatLiesInFrontIsCounted)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::int64_t>> runs;  // (length, FAT cluster)
        // Clusters of the file below FAT cluster 3. A run of 4 from cluster 1 covers 1 to 4, so 1
        // and 2 count and the chain in place is 3, 4.
        std::uint64_t overlap;
        // 0 means that nothing stays in place, so there is no chain to follow.
        std::uint32_t first;
        std::vector<std::uint32_t> chain;
    } cases[] = {
        {"one run", {{3, 10}}, 0, 10, {10, 11, 12}},
        {"two runs", {{2, 10}, {1, 20}}, 0, 10, {10, 11, 20}},
        {"straddling cluster 3", {{4, 1}}, 2, 3, {3, 4}},
        {"wholly in front", {{3, -5}}, 3, 0, {}},
    };
    for (const Case& c : cases) {
        Volume v;
        NFat fat(v.boot, v.device);
        std::vector<std::pair<std::uint64_t, std::int64_t>> runs;
        std::uint64_t clusters = 0;
        for (auto [length, cluster] : c.runs) {
            // Cluster -5 becomes FirstDataSector() - 7, which lies before the data area.
            runs.push_back({length, v.Lcn(cluster)});
            clusters += length;
        }
        FILE_ITEM* root = v.trees.Root();
        TreeOwner owner(root);
        FILE_ITEM* file = v.trees.MakeNonResident(u"F.BIN", clusters, clusters * 512, ntfs_test::RunList(runs));
        TreeBuilder::Append(root, {file});
        RelocationSet set;
        EXPECT_EQ(PlanDataChains(root, fat, set), c.overlap) << c.what;
        // The set holds one entry for the file's run, not one for each overlapping cluster.
        EXPECT_EQ(set.size(), c.overlap ? 1u : 0u) << c.what;
        if (c.first) {
            EXPECT_EQ(Chain(fat, c.first), c.chain) << c.what;
        }
    }
}

TEST(SameClusterSize, ARunFromClusterOneMovesItsFrontIntoNewClustersThatLeadIntoTheRest)
{
    Volume v;
    NFat fat(v.boot, v.device);
    FILE_ITEM* root = v.trees.Root();
    TreeOwner owner(root);
    FILE_ITEM* file = v.trees.MakeNonResident(u"F.BIN", 4, 4 * 512, ntfs_test::RunList({{4, v.Lcn(1)}}));
    TreeBuilder::Append(root, {file});
    // Each cluster gets its own byte, 0xA1 to 0xA4, so a moved sector shows which cluster it came
    // from.
    for (int c = 1; c <= 4; ++c)
        std::fill_n(v.device.Sector(static_cast<std::uint64_t>(v.Lcn(c))), 512, static_cast<std::uint8_t>(0xA0 + c));

    RelocationSet set;
    ASSERT_EQ(PlanDataChains(root, fat, set), 2u);
    // A nonzero entry marks cluster 2 as in use, so it has to be set before new clusters are
    // chosen.
    fat.SetEntry(kFirstDataCluster, kFatEndOfChain);
    RelocateOverlaps(fat, set);

    auto* data = static_cast<CAttrNonResident*>(file->record->FindUnnamedData());
    // Relocation updates the run list, so the start of the file is read from its first run
    // afterwards.
    auto first = static_cast<std::uint32_t>(fat.ToFatCluster(static_cast<std::uint64_t>(data->runs.Head()->lcn)));
    std::vector<std::uint32_t> chain = Chain(fat, first);
    ASSERT_EQ(chain.size(), 4u);
    // Cluster 2 is reserved and 3 and 4 hold the rest of the file, which makes 5 the lowest
    // cluster that can be new.
    EXPECT_GE(chain[0], 5u);
    EXPECT_EQ(std::vector<std::uint32_t>(chain.begin() + 2, chain.end()), (std::vector<std::uint32_t> {3, 4}));
    EXPECT_EQ(fat.GetEntry(4), kFatEndOfChain);
    // Clusters 1 and 2 went, in order, to the two new ones.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(*v.device.Sector(static_cast<std::uint64_t>(v.Lcn(chain[static_cast<std::size_t>(i)]))), 0xA1 + i);
}

TEST(SameClusterSize, PastTheInitializedSizeTheMovedFrontIsCopiedAsZerosAndTheRestZeroedInPlace)
{
    Volume v;
    NFat fat(v.boot, v.device);
    FILE_ITEM* root = v.trees.Root();
    TreeOwner owner(root);
    // Clusters 1 and 2 move, 3 and 4 stay; NTFS reads 700 bytes (into cluster 2), zeros after.
    FILE_ITEM* file = v.trees.MakeNonResident(u"F.BIN", 4, 4 * 512, ntfs_test::RunList({{4, v.Lcn(1)}}));
    TreeBuilder::Append(root, {file});
    auto* data = static_cast<CAttrNonResident*>(file->record->FindUnnamedData());
    ByteWriter(data->header, data->headerLength).u64(ntfs::kNonResInitSize, 700);
    for (int c = 1; c <= 4; ++c)
        std::fill_n(v.device.Sector(static_cast<std::uint64_t>(v.Lcn(c))), 512, static_cast<std::uint8_t>(0xA0 + c));

    RelocationSet set;
    ASSERT_EQ(PlanDataChains(root, fat, set), 2u);
    // Byte 700 falls in cluster 2, which moves, so only clusters 3 and 4, one sector each, are
    // zeroed in place.
    EXPECT_EQ(StaleSectorsInPlace(root, fat), 2u);
    fat.SetEntry(kFirstDataCluster, kFatEndOfChain);
    EXPECT_EQ(ZeroStaleInPlace(root, fat, v.device), 2u);
    RelocateOverlaps(fat, set);

    std::vector<std::uint8_t> bytes;
    const auto first = static_cast<std::uint32_t>(fat.ToFatCluster(static_cast<std::uint64_t>(data->runs.Head()->lcn)));
    const std::vector<std::uint32_t> chain = Chain(fat, first);
    ASSERT_EQ(chain.size(), 4u);
    for (std::uint32_t c : chain) {
        const std::uint8_t* at = v.device.Sector(static_cast<std::uint64_t>(v.Lcn(c)));
        bytes.insert(bytes.end(), at, at + 512);
    }
    // 512 bytes of 0xA1, then 188 of 0xA2 up to byte 700, then 1348 zeros up to 2048.
    std::vector<std::uint8_t> expected(512, 0xA1);
    expected.resize(700, 0xA2);
    expected.resize(4 * 512, 0);
    EXPECT_EQ(bytes, expected);
    // The sources in front are left as NTFS has them until the commit overwrites them.
    EXPECT_EQ(v.device.Sector(static_cast<std::uint64_t>(v.Lcn(2)))[511], 0xA2);
}

TEST(SameClusterSize, NeedEqualToTheFreeClustersConvertsAndOneMoreIsRefusedBeforeAnyWrite)
{
    constexpr std::uint32_t kResidentFiles = 5;  // one cluster each
    for (std::uint32_t spare : {kResidentFiles, kResidentFiles - 1}) {
        Volume v;
        // With 5 spare clusters, cluster 2 makes 6 free, exactly the need; with 4 spare there are
        // 5, one too few.
        std::uint32_t count = v.geometry.ClusterCount();
        // One file covers clusters 3 .. the end but `spare`; cluster 2 and the spare ones are free.
        std::uint64_t length = count - 1 - spare;
        FILE_ITEM* root = v.trees.Root();
        TreeOwner owner(root);
        TreeBuilder::Append(root, {v.trees.MakeNonResident(u"BIG.BIN", length, length * 512,
                                                           ntfs_test::RunList({{length, v.Lcn(3)}}))});
        for (std::uint32_t i = 0; i < kResidentFiles; ++i)
            TreeBuilder::Append(root, {v.trees.Make(TreeBuilder::Named(u"R" + std::u16string(1, char16_t(u'0' + i)) + u".TXT")
                                                        .Resident(100))});
        AssignFatNames(root, false);
        std::optional<ConversionPlan> planned;
        // Keeps a copy of the plan and returns false, which ends the conversion before it writes.
        auto gate = [&](const ConversionPlan& plan) {
            planned = plan;
            return false;
        };
        if (spare == kResidentFiles) {
            EXPECT_FALSE(ConvertSameClusterSize(v.boot, v.device, root, std::nullopt, nullptr, gate));
            ASSERT_TRUE(planned);
            EXPECT_EQ(planned->need, planned->freeClusters);
            // One cluster for the root directory, whose six files fit in 512 bytes, and one for
            // each resident file. BIG.BIN stays in place and adds nothing.
            EXPECT_EQ(planned->need, 1u + kResidentFiles);
        } else {
            try {
                ConvertSameClusterSize(v.boot, v.device, root, std::nullopt, nullptr, gate);
                ADD_FAILURE() << "planned although one cluster is missing";
            } catch (const SimpleException& e) {
                EXPECT_EQ(e.message, "The free space that convert to fat is too few.");
            }
            // Still empty, so the refusal was thrown before the gate was called.
            EXPECT_FALSE(planned);
        }
        EXPECT_TRUE(v.device.writes.empty());
    }
}

}  // namespace
