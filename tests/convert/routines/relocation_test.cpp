// The relocation for a grown cluster size, on small hand-made worlds: run lists, the group
// walker, the grid choice, moves through a device double, placing and packing, link copies
// and FAT chains. The whole routine on real volumes is in relocation_volume_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "convert/model/progress.h"
#include "convert/routines/relocation_chains.h"
#include "convert/routines/relocation_move.h"
#include "convert/routines/relocation_place.h"
#include "convert/routines/relocation_plan.h"
#include "convert/routines/relocation_runs.h"
#include "convert/routines/relocation_sources.h"
#include "fat/layout.h"
#include "support/recording_device.h"

using namespace fat32;

namespace {

DataRun_Entry MakeRun(std::int64_t lcn, std::uint64_t clusters, std::uint64_t startVcn)
{
    return DataRun_Entry {lcn, clusters, startVcn, startVcn + clusters - 1};
}

// Runs written as {lcn, length} pairs, VCNs following one another from 0.
RunList Runs(std::initializer_list<std::pair<std::int64_t, std::uint64_t>> pieces)
{
    RunList runs;
    std::uint64_t vcn = 0;
    for (auto [lcn, clusters] : pieces) {
        runs.push_back(MakeRun(lcn, clusters, vcn));
        vcn += clusters;
    }
    return runs;
}

std::string Show(const RunList& runs)
{
    std::string text;
    for (const DataRun_Entry& r : runs)
        text += "[" + std::to_string(r.lcn) + "+" + std::to_string(r.clusters) + "@" + std::to_string(r.startVcn) + ".." +
                std::to_string(r.lastVcn) + "]";
    return text;
}

TEST(RelocationRuns, SplitRunAt)
{
    struct Case {
        const char* what;
        RunList runs;
        std::uint64_t vcn;
        std::size_t index;
        RunList after;
    };
    const Case cases[] = {
        {"inside a run", Runs({{100, 6}, {300, 2}}), 4, 1, {MakeRun(100, 4, 0), MakeRun(104, 2, 4), MakeRun(300, 2, 6)}},
        {"at a run's start", Runs({{100, 6}, {300, 2}}), 6, 1, Runs({{100, 6}, {300, 2}})},
        {"at the first VCN", Runs({{100, 6}}), 0, 0, Runs({{100, 6}})},
        {"in the last run", Runs({{100, 2}, {300, 3}}), 4, 2, {MakeRun(100, 2, 0), MakeRun(300, 2, 2), MakeRun(302, 1, 4)}},
        {"past the end", Runs({{100, 2}}), 2, 1, Runs({{100, 2}})},
    };
    for (const Case& c : cases) {
        RunList runs = c.runs;
        EXPECT_EQ(SplitRunAt(runs, c.vcn), c.index) << c.what;
        EXPECT_EQ(Show(runs), Show(c.after)) << c.what;
    }
}

TEST(RelocationRuns, MergeAdjacentRuns)
{
    struct Case {
        const char* what;
        RunList runs;
        RunList after;
    };
    const Case cases[] = {
        {"adjacent on the volume", Runs({{10, 2}, {12, 3}, {40, 1}}), Runs({{10, 5}, {40, 1}})},
        {"a chain of three", Runs({{10, 1}, {11, 1}, {12, 1}}), Runs({{10, 3}})},
        {"apart", Runs({{10, 2}, {13, 2}}), Runs({{10, 2}, {13, 2}})},
        {"backwards", Runs({{12, 2}, {10, 2}}), Runs({{12, 2}, {10, 2}})},
        {"empty run dropped", {MakeRun(10, 2, 0), DataRun_Entry {50, 0, 2, 1}, MakeRun(60, 1, 2)}, Runs({{10, 2}, {60, 1}})},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        RunList runs = c.runs;
        MergeAdjacentRuns(runs);
        EXPECT_EQ(Show(runs), Show(c.after)) << c.what;
    }
}

TEST(RelocationRuns, GroupWalker)
{
    struct Group {
        std::uint32_t count;
        std::uint64_t firstVcn;
        std::vector<std::int64_t> lcns;
    };
    struct Case {
        const char* what;
        RunList runs;
        std::uint32_t ratio;
        std::vector<Group> groups;
    };
    const Case cases[] = {
        {"runs split inside a group", Runs({{10, 3}, {50, 4}}), 4, {{4, 0, {10, 11, 12, 50}}, {3, 4, {51, 52, 53}}}},
        {"whole groups", Runs({{8, 4}}), 2, {{2, 0, {8, 9}}, {2, 2, {10, 11}}}},
        {"a gap in the VCNs ends the walk", {MakeRun(10, 2, 0), MakeRun(30, 2, 5)}, 2, {{2, 0, {10, 11}}}},
        {"no runs", {}, 4, {}},
    };
    for (const Case& c : cases) {
        GroupWalker walker(c.runs, c.ratio);
        std::uint32_t count = 0;
        std::uint64_t firstVcn = 0;
        for (const Group& g : c.groups) {
            ASSERT_TRUE(walker.NextGroup(count, firstVcn)) << c.what;
            EXPECT_EQ(count, g.count) << c.what;
            EXPECT_EQ(firstVcn, g.firstVcn) << c.what;
            for (std::uint32_t i = 0; i < count; ++i)
                EXPECT_EQ(walker.Lcn(i), g.lcns[i]) << c.what << " member " << i;
        }
        EXPECT_FALSE(walker.NextGroup(count, firstVcn)) << c.what;
    }
}

TEST(RelocationPlan, GridOffset)
{
    struct Case {
        std::vector<std::uint64_t> histogram;
        std::uint32_t best;
    };
    const Case cases[] = {
        {{5, 7, 7, 1}, 1},  // a tie goes to the lower offset
        {{0, 0}, 0},
        {{3, 9}, 1},
        {{4, 4, 4, 4}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseGridOffset(c.histogram), c.best);

    struct OffsetCase {
        DataRun_Entry run;
        std::uint32_t ratio;
        std::uint32_t offset;
    };
    const OffsetCase offsets[] = {
        {MakeRun(8, 4, 0), 4, 0}, {MakeRun(9, 4, 0), 4, 1}, {MakeRun(9, 4, 3), 4, 2}, {MakeRun(8, 4, 1), 4, 3}, {MakeRun(13, 2, 6), 2, 1},
    };
    for (const OffsetCase& c : offsets)
        EXPECT_EQ(RunOffset(c.run, c.ratio), c.offset) << c.run.lcn << "@" << c.run.startVcn;
}

// A small volume of 512-byte NTFS clusters (one sector each) whose every sector carries its
// own number, so that data read back shows where it came from. FAT cluster 2 begins at NTFS
// cluster `start`; the data area holds `groups` FAT clusters of `ratio` NTFS clusters.
struct World {
    World(std::uint32_t ratio, std::uint32_t start, std::uint32_t groups, std::uint32_t total = 0)
        : device(total ? total : start + ratio * groups + 8),
          bitmap(device, Volume(device), FatGrid {ratio, start, start + ratio * groups - 1, groups + 16},
                 UsedClusters(Volume(device)))
    {
        for (std::uint32_t s = 0; s < device.GetSectorCount(); ++s)
            Tag(s, s);
    }

    static NtfsGeometry Volume(RecordingDevice& device) { return {512, 512, device.GetSectorCount()}; }

    void Tag(std::uint64_t sector, std::uint32_t value) { std::memcpy(device.Sector(sector), &value, 4); }
    std::uint32_t TagAt(std::uint64_t sector) { std::uint32_t v; std::memcpy(&v, device.Sector(sector), 4); return v; }

    // The tags a file's data shows, VCN by VCN.
    std::vector<std::uint32_t> Content(const RunList& runs)
    {
        std::vector<std::uint32_t> tags;
        for (const DataRun_Entry& r : runs)
            for (std::uint64_t i = 0; i < r.clusters; ++i)
                tags.push_back(TagAt(static_cast<std::uint64_t>(r.lcn) + i));
        return tags;
    }

    RelocFile& Add(RunList runs)
    {
        RelocFile file;
        file.runs = std::move(runs);
        files.push_back(std::move(file));
        return files.back();
    }

    void Mark()
    {
        UsedClusters used(Volume(device));
        std::vector<std::uint64_t> histogram(bitmap.Ratio(), 0);
        MarkFileClusters(files, used, bitmap.Ratio(), histogram);
        // The allocator takes the marks over, as the relocation hands them over once the grid is laid.
        for (std::uint64_t c = 0; c < used.Count(); ++c) {
            if (used.TestBit(c))
                bitmap.SetBit(c);
        }
    }

    // FAT cluster k's first NTFS cluster.
    std::int64_t Group(std::uint32_t fatCluster) const
    {
        return bitmap.DataStart() + std::int64_t {bitmap.Ratio()} * (fatCluster - 2);
    }

    // Every group of every file lies in one FAT cluster of its own from that cluster's start,
    // inside the area and outside FAT cluster 2, and the bitmap marks exactly the data.
    void ExpectPlaced()
    {
        std::vector<bool> data(device.GetSectorCount(), false);
        EXPECT_EQ(CountMisplacedGroups(files, bitmap), 0u);
        for (const RelocFile& f : files) {
            for (const DataRun_Entry& r : f.runs) {
                EXPECT_GE(r.lcn, Group(3));
                for (std::uint64_t i = 0; i < r.clusters; ++i)
                    data[static_cast<std::size_t>(r.lcn) + i] = true;
            }
        }
        for (std::uint64_t c = 0; c < data.size(); ++c)
            EXPECT_EQ(bitmap.TestBit(c), data[c]) << "cluster " << c;
    }

    RecordingDevice device;
    NBitmap bitmap;
    std::vector<RelocFile> files;
};

TEST(RelocationMove, MoveRangeReadsFirstAndRewritesRuns)
{
    // ratio 2; a file of five clusters in three pieces; VCNs 1..2 move to FAT cluster 5.
    World w(2, 10, 8);
    RelocFile& f = w.Add(Runs({{11, 1}, {13, 2}, {20, 2}}));
    w.Mark();
    const std::vector<std::uint32_t> before = w.Content(f.runs);
    const std::int64_t dest = w.Group(5);

    MoveRange(w.bitmap, f.runs, 1, 2, static_cast<std::uint64_t>(dest));

    EXPECT_EQ(Show(f.runs), Show({MakeRun(11, 1, 0), MakeRun(dest, 2, 1), MakeRun(20, 2, 3)}));
    EXPECT_EQ(w.Content(f.runs), before);
    EXPECT_FALSE(w.bitmap.TestBit(13));
    EXPECT_FALSE(w.bitmap.TestBit(14));
    EXPECT_TRUE(w.bitmap.TestBit(static_cast<std::uint64_t>(dest)));
    EXPECT_TRUE(w.bitmap.TestBit(static_cast<std::uint64_t>(dest) + 1));
    ASSERT_EQ(w.device.writes.size(), 1u);  // one write for the whole range
    EXPECT_EQ(w.device.writes[0].sector, static_cast<std::uint64_t>(dest));
    EXPECT_EQ(w.device.writes[0].count, 2u);

    // A move that ends where the next run begins on the volume merges the two.
    RelocFile& g = w.Add(Runs({{40, 1}, {27, 2}}));
    MoveRange(w.bitmap, g.runs, 0, 1, 26);
    EXPECT_EQ(Show(g.runs), Show(Runs({{26, 3}})));
}

TEST(RelocationMove, UnreadableSectorsBecomeZerosAndTheMoveGoesOn)
{
    World w(4, 8, 8);
    RelocFile& f = w.Add(Runs({{9, 4}}));
    w.Mark();
    w.device.failRead = [](std::uint64_t sector, std::uint64_t count) { return sector <= 10 && 10 < sector + count; };
    MoveRange(w.bitmap, f.runs, 0, 4, static_cast<std::uint64_t>(w.Group(4)));
    EXPECT_EQ(w.Content(f.runs), (std::vector<std::uint32_t> {9, 0, 11, 12}));
    for (std::size_t b = 4; b < kSectorBytes; ++b)
        ASSERT_EQ(w.device.Sector(static_cast<std::uint64_t>(w.Group(4)) + 1)[b], 0) << b;
}

TEST(RelocationPlace, GroupsThatFitStayAndOthersMove)
{
    // ratio 4, FAT cluster 2 at NTFS cluster 8 (held back), FAT clusters 3.. from 12 on.
    struct Case {
        const char* what;
        RunList runs;
        bool moves;
    };
    const Case cases[] = {
        {"whole groups on the grid", Runs({{12, 8}}), false},
        {"a last partial group on a FAT cluster start", Runs({{16, 3}}), false},
        {"one NTFS cluster off the grid", Runs({{13, 4}}), true},
        {"consecutive runs, one group", Runs({{12, 2}, {14, 2}}), false},
        {"a group split across the volume", Runs({{12, 2}, {30, 2}}), true},
        {"in FAT cluster 2", Runs({{8, 4}}), true},
        {"in front of the data area", Runs({{2, 4}}), true},
        {"past the data area", Runs({{60, 2}}), true},
    };
    for (const Case& c : cases) {
        World w(4, 8, 12, 64);
        w.bitmap.Reserve(8);
        RelocFile& f = w.Add(c.runs);
        w.Mark();
        const std::vector<std::uint32_t> before = w.Content(f.runs);
        std::uint64_t moved = 0;
        ASSERT_TRUE(PlaceGroups(w.files, w.bitmap, moved)) << c.what;
        EXPECT_EQ(moved > 0, c.moves) << c.what;
        EXPECT_EQ(w.device.writes.empty(), !c.moves) << c.what;
        EXPECT_EQ(w.Content(f.runs), before) << c.what;
        w.ExpectPlaced();
        for (std::int64_t m = 8; m < 12; ++m)
            EXPECT_FALSE(w.bitmap.TestBit(static_cast<std::uint64_t>(m))) << c.what << ": FAT cluster 2 is free";
    }
}

TEST(RelocationPlace, ConsecutiveGroupsMoveInOneTransfer)
{
    // 40 clusters one off the grid go to free FAT clusters that follow one another.
    World w(2, 100, 200, 600);
    w.bitmap.Reserve(100);
    RelocFile& f = w.Add(Runs({{11, 40}}));
    w.Mark();
    const std::vector<std::uint32_t> before = w.Content(f.runs);
    std::uint64_t moved = 0;
    ASSERT_TRUE(PlaceGroups(w.files, w.bitmap, moved));
    EXPECT_EQ(moved, 20u);
    EXPECT_EQ(w.device.writes.size(), 1u);
    EXPECT_EQ(w.Content(f.runs), before);
    EXPECT_EQ(Show(f.runs), Show(Runs({{w.Group(3), 40}})));
}

TEST(RelocationPlace, PackingFreesAFatClusterForTheLastGroup)
{
    // ratio 2, FAT clusters 3, 4 and 5 only (2 is held back). A: one cluster at FAT 3's start;
    // X: two clusters straddling FAT 3 and 4; B: one cluster at the end of FAT 5. No FAT
    // cluster is free, yet the three groups fit once B is packed next to X's tail.
    World w(2, 10, 4, 20);
    w.bitmap.Reserve(10);
    w.Add(Runs({{12, 1}}));
    w.Add(Runs({{13, 2}}));
    w.Add(Runs({{17, 1}}));
    w.Mark();
    std::vector<std::vector<std::uint32_t>> before;
    for (const RelocFile& f : w.files)
        before.push_back(w.Content(f.runs));

    RelocateAll(w.files, w.bitmap);

    for (std::size_t i = 0; i < w.files.size(); ++i)
        EXPECT_EQ(w.Content(w.files[i].runs), before[i]) << "file " << i;
    w.ExpectPlaced();
}

TEST(RelocationPlace, ALoopThatCannotProgressFails)
{
    // Three groups outside the area and room for two: placing stalls and packing cannot help.
    World w(2, 10, 3, 30);
    w.bitmap.Reserve(10);
    w.Add(Runs({{20, 2}}));
    w.Add(Runs({{23, 2}}));
    w.Add(Runs({{26, 2}}));
    w.Mark();
    try {
        RelocateAll(w.files, w.bitmap);
        FAIL() << "relocation into too small an area succeeded";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.message, "The free space that convert to fat is too few.");
    }
}

TEST(RelocationPlace, LinkCopiesGetTheirOwnClusters)
{
    World w(2, 10, 10);
    w.bitmap.Reserve(10);
    w.Add(Runs({{13, 3}}));  // off the grid: moves before it is copied
    RelocFile& link = w.Add(Runs({{13, 3}}));
    link.linkCopy = true;
    link.original = 0;
    w.Mark();
    const std::vector<std::uint32_t> before = w.Content(w.files[0].runs);

    RelocateAll(w.files, w.bitmap);
    CopyLinkedData(w.files, w.bitmap);

    EXPECT_EQ(w.Content(w.files[0].runs), before);
    EXPECT_EQ(w.Content(w.files[1].runs), before);
    EXPECT_NE(w.files[0].runs[0].lcn, w.files[1].runs[0].lcn);
    w.ExpectPlaced();
}

// The sectors the device was asked for, joined where one read follows the other.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Joined(const std::vector<RecordingDevice::Transfer>& reads)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> joined;
    for (const RecordingDevice::Transfer& t : reads) {
        if (!joined.empty() && joined.back().first + joined.back().second == t.sector)
            joined.back().second += t.count;
        else
            joined.emplace_back(t.sector, t.count);
    }
    return joined;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> Pairs(const std::vector<SectorStretch>& stretches)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const SectorStretch& s : stretches)
        pairs.emplace_back(s.sector, s.count);
    return pairs;
}

// The read-ahead is told beforehand where the moves and the link copies will read: exactly
// what they then read, in the order they read it. A list that strays makes the disk read
// what nobody wants while the moves wait for their data.
TEST(RelocationSources, NameWhatTheMovesAndCopiesThenRead)
{
    World w(4, 8, 30, 200);
    w.bitmap.Reserve(8);
    w.Add(Runs({{12, 8}}));                     // on the grid: stays, read by nobody
    w.Add(Runs({{21, 6}, {60, 3}}));            // off the grid, then a split group
    w.Add(Runs({{70, 2}, {90, 2}, {28, 4}}));   // one group across the volume, then one that stays
    w.Add(Runs({{2, 4}}));                      // in front of the data area
    RelocFile& link = w.Add(Runs({{21, 6}, {60, 3}}));
    link.linkCopy = true;
    link.original = 1;
    // Valid into its third cluster: NTFS reads zeros after, so nothing after is read.
    constexpr std::uint64_t kValid = 2 * 512 + 100;
    w.Add(Runs({{41, 6}})).validBytes = kValid;
    for (std::uint32_t c = 41; c < 47; ++c)
        std::fill_n(w.device.Sector(c) + 4, 508, std::uint8_t {0xEE});
    RelocFile& staleLink = w.Add(Runs({{41, 6}}));
    staleLink.linkCopy = true;
    staleLink.original = 5;
    staleLink.validBytes = kValid;
    w.Mark();

    const std::vector<SectorStretch> moves = MoveSources(w.files, w.bitmap);
    ASSERT_FALSE(moves.empty());
    RelocateAll(w.files, w.bitmap);
    EXPECT_EQ(Joined(w.device.reads), Pairs(moves));

    w.device.reads.clear();
    const std::vector<SectorStretch> copies = LinkCopySources(w.files, w.bitmap);
    CopyLinkedData(w.files, w.bitmap);
    EXPECT_EQ(Joined(w.device.reads), Pairs(copies));
    w.ExpectPlaced();
    for (const RelocFile* file : {&w.files[5], &w.files[6]}) {
        EXPECT_EQ(w.Content(file->runs), (std::vector<std::uint32_t> {41, 42, 43, 0, 0, 0}));
        const DataRun_Entry& run = file->runs[FindRun(file->runs, 2)];
        const std::uint8_t* third = w.device.Sector(static_cast<std::uint64_t>(run.lcn) + 2 - run.startVcn);
        EXPECT_EQ(std::count(third + 4, third + 100, 0xEE), 96);
        EXPECT_EQ(std::count(third + 100, third + 512, 0), 412);
    }
}

TEST(RelocationPlan, CountsWhatTheFilesNeed)
{
    World w(4, 20, 10, 80);
    w.Add(Runs({{24, 9}}));                   // 3 FAT clusters, inside
    w.Add({});                                // empty run list: nothing
    w.Add(Runs({{16, 6}, {58, 6}}));          // 3 FAT clusters; 4 in front, 4 past the area
    RelocFile& link = w.Add(Runs({{24, 9}})); // a further name: 3 more FAT clusters, nothing to move
    link.linkCopy = true;
    RelocFile& none = w.Add({});
    none.noData = true;
    std::uint64_t outside = 0;
    EXPECT_EQ(CountDataClusters(w.files, w.bitmap, outside), 9u);
    EXPECT_EQ(outside, 8u);
    EXPECT_EQ(CountLinkCopyClusters(w.files, 4), 3u);
}

TEST(RelocationPlan, FilesSharingClustersAreRefused)
{
    World w(2, 10, 10);
    w.Add(Runs({{12, 4}}));
    w.Add(Runs({{15, 2}}));
    std::vector<std::uint64_t> histogram(2, 0);
    UsedClusters used(World::Volume(w.device));
    EXPECT_THROW(MarkFileClusters(w.files, used, 2, histogram), SimpleException);
}

TEST(RelocationChains, EachFatClusterOnceInOrder)
{
    struct Case {
        const char* what;
        RunList runs;
        std::vector<std::uint32_t> chain;
    };
    // ratio 2, FAT cluster 2 at NTFS cluster 10.
    const Case cases[] = {
        {"adjacent runs sharing a FAT cluster", Runs({{12, 1}, {13, 1}, {14, 2}}), {3, 4}},
        {"runs apart", Runs({{12, 2}, {20, 1}}), {3, 7}},
        {"backwards on the volume", Runs({{20, 2}, {12, 2}}), {7, 3}},
        {"a partial last group", Runs({{14, 3}}), {4, 5}},
    };
    for (const Case& c : cases) {
        World w(2, 10, 10);
        w.Add(c.runs);
        BuildFatChains(w.files, w.bitmap);
        std::vector<std::uint32_t> chain;
        for (std::uint32_t at = c.chain.front(); at != kFatEndOfChain && chain.size() < 20; at = w.bitmap.Table()[at])
            chain.push_back(at);
        EXPECT_EQ(chain, c.chain) << c.what;
        std::size_t used = 0;
        for (std::size_t i = 2; i < w.bitmap.Table().size(); ++i)
            used += w.bitmap.Table()[i] != kFatFree;
        EXPECT_EQ(used, c.chain.size()) << c.what;
    }

    World w(2, 10, 10);
    w.Add({});  // an empty file has no chain
    w.Add(Runs({{13, 2}}));  // off the grid: a FAT built from it would lose data
    EXPECT_THROW(BuildFatChains(w.files, w.bitmap), SimpleException);
}

}  // namespace
