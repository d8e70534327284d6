// Run-list decoding and reading attribute data by byte offset and by cluster.
#include <gtest/gtest.h>

#include <numeric>

#include "ntfs/attr_base.h"
#include "ntfs/file_record.h"
#include "ntfs/ntfs_volume.h"
#include "support/memory_device.h"
#include "support/ntfs_builder.h"

using namespace ntfs_test;

namespace {

// lcn is -1 for a sparse run, and lastVcn is inclusive, so a run of 0x18 clusters from VCN 0 ends
// at 0x17.
struct RunExpect {
    std::int64_t lcn;
    std::uint64_t clusters, startVcn, lastVcn;
};

// lastVcn goes into the attribute header and ok is the expected IsDataRunOK. The two results are
// independent: a list can fail and still keep the runs decoded before the failure.
struct RunListCase {
    friend void PrintTo(const RunListCase& c, std::ostream* os) { *os << c.what; }
    const char* what;
    Bytes runList;
    std::uint64_t lastVcn;
    bool ok;
    std::vector<RunExpect> runs;
};

// A volume with 512-byte clusters whose cluster n holds the byte n & 0xFF throughout.
struct SmallVolume {
    // Declaration order matters: the record points to the volume and the volume to the device, so
    // destruction in reverse order never leaves a dangling pointer.
    Image image {64 * 1024, 512, 4};
    CMemoryDevice device;
    std::unique_ptr<CNTFSVolume> volume;
    std::unique_ptr<CFileRecord> record;

    SmallVolume()
    {
        // Cluster 0 keeps what the image builder put there; the fill starts at cluster 1.
        for (std::size_t c = 1; c < image.bytes.size() / 512; ++c)
            std::memset(image.bytes.data() + c * 512, static_cast<int>(c & 0xFF), 512);
        // The device must hold the filled image before the volume is constructed over it.
        device.image = image.bytes;
        volume = std::make_unique<CNTFSVolume>(&device);
        record = std::make_unique<CFileRecord>(volume.get());
    }
};

class RunLists : public ::testing::TestWithParam<RunListCase> {};

TEST_P(RunLists, Decode)
{
    const RunListCase& c = GetParam();
    SmallVolume v;
    // The data size is made to fill every cluster up to lastVcn: 0x17 gives 24 clusters, 12288
    // bytes.
    Bytes header = NonResidentAttr(0x80, 0, c.lastVcn, (c.lastVcn + 1) * 512, c.runList);
    CAttrNonResident attr(header.data(), header.size(), v.record.get());
    EXPECT_EQ(attr.IsDataRunOK(), c.ok) << c.what;
    std::vector<RunExpect> got;
    for (DataRun_Entry* r : attr.runs)
        got.push_back({r->lcn, r->clusters, r->startVcn, r->lastVcn});
    // Must be an ASSERT, because the loop below indexes c.runs by the size of got.
    ASSERT_EQ(got.size(), c.runs.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].lcn, c.runs[i].lcn) << c.what << " run " << i;
        EXPECT_EQ(got[i].clusters, c.runs[i].clusters) << c.what << " run " << i;
        EXPECT_EQ(got[i].startVcn, c.runs[i].startVcn) << c.what << " run " << i;
        EXPECT_EQ(got[i].lastVcn, c.runs[i].lastVcn) << c.what << " run " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunLists,
    ::testing::Values(
        RunListCase {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, 0x17, true, {{0x5634, 0x18, 0, 0x17}}},
        RunListCase {"negative delta",
                     {0x21, 0x18, 0x34, 0x56, 0x11, 0x10, 0xF0, 0x00},
                     0x27,
                     true,
                     {{0x5634, 0x18, 0, 0x17}, {0x5624, 0x10, 0x18, 0x27}}},
        RunListCase {"sparse run keeps the running lcn",
                     {0x11, 0x04, 0x20, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00},
                     13,
                     true,
                     {{0x20, 4, 0, 3}, {-1, 8, 4, 11}, {0x30, 2, 12, 13}}},
        // A run that cannot be decoded is not the list's end: what it held is lost, so the runs
        // before it are kept but not usable.
        RunListCase {"9-byte offset field: the list is damaged, the runs before it kept",
                     {0x11, 0x04, 0x20, 0x90, 0x01, 0x00},
                     100,
                     false,
                     {{0x20, 4, 0, 3}}},
        RunListCase {"length with bit 63 set: the list is damaged",
                     {0x11, 0x04, 0x20, 0x18, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00},
                     100,
                     false,
                     {{0x20, 4, 0, 3}}},
        RunListCase {"run past the last VCN removes every run", {0x11, 0x04, 0x20, 0x11, 0x04, 0x10, 0x00}, 6, false, {}},
        RunListCase {"running lcn below zero", {0x11, 0x04, 0x20, 0x11, 0x04, 0xD0, 0x00}, 100, false, {{0x20, 4, 0, 3}}},
        RunListCase {"empty list", {0x00}, 100, true, {}}));

// The run-list cursor stops at the end of its attribute record, whatever lies beyond; a list
// that gets there without its zero byte has lost its end and is not usable.
TEST(RunListBounds, CursorStopsAtTheAttributeEnd)
{
    struct {
        const char* what;
        Bytes runList;
        int runs;
    } cases[] = {
        {"list without its zero byte", {0x11, 0x04, 0x20}, 1},
        {"offset field cut by the record end", {0x11, 0x04, 0x20, 0x31, 0x04, 0x20}, 1},
    };
    for (const auto& c : cases) {
        SmallVolume v;
        Bytes header = NonResidentAttr(0x80, 0, 100, 512, c.runList);
        std::size_t cut = ByteView(header.data(), header.size()).u16(0x20) + c.runList.size();
        header.resize(cut);
        header.resize(cut + 16, 0x11);  // bytes past the record that would decode as runs
        CAttrNonResident attr(header.data(), static_cast<std::uint32_t>(cut), v.record.get());
        EXPECT_EQ(attr.runs.Count(), c.runs) << c.what;
        EXPECT_FALSE(attr.IsDataRunOK()) << c.what;
    }
}

// $DATA of 10 clusters: clusters 20..23, a sparse gap of 3, clusters 40..42.
struct FragmentedData {
    SmallVolume v;
    Bytes header;
    std::unique_ptr<CAttrNonResident> attr;
    // 5020 bytes: the last cluster, VCN 9, holds only 412 bytes of data.
    static constexpr std::uint64_t kSize = 10 * 512 - 100;

    // The second offset is relative to the first run, not to the gap: 0x14 is cluster 20, and 20 +
    // 0x14 is 40.
    FragmentedData()
        : header(NonResidentAttr(0x80, 0, 9, kSize, {0x11, 0x04, 0x14, 0x01, 0x03, 0x11, 0x03, 0x14, 0x00}))
    {
        attr = std::make_unique<CAttrNonResident>(header.data(), header.size(), v.record.get());
    }
    // What byte `offset` of the data holds.
    static unsigned char Expected(std::uint64_t offset)
    {
        // Offset 3600 is in VCN 7, the first cluster after the gap, so it holds 40.
        std::uint64_t vcn = offset / 512;
        if (vcn < 4)
            return static_cast<unsigned char>(20 + vcn);
        if (vcn < 7)
            return 0;
        return static_cast<unsigned char>(40 + vcn - 7);
    }
};

TEST(ReadData, ByteRangesAcrossClustersSparseRunsAndTheEnd)
{
    // The third case reads 412 bytes of VCN 0, VCNs 1 to 4 whole, then 100 bytes of VCN 5.
    // Starting exactly at the end succeeds with nothing read, while one byte further fails.
    FragmentedData d;
    struct {
        std::uint64_t offset;
        std::uint32_t length;
        bool ok;
        std::uint32_t actual;
    } cases[] = {
        {512 - 4, 10, true, 10},           // two clusters through the cluster buffer
        {0, 512 * 3, true, 512 * 3},       // whole clusters only
        {100, 512 * 5, true, 512 * 5},     // head, middle across the sparse run, tail
        {512 * 5 + 7, 3, true, 3},         // inside the sparse run
        {d.kSize - 10, 100, true, 10},     // cut at the end of the data
        {d.kSize, 10, true, 0},            // at the end: nothing
        {d.kSize + 1, 10, false, 0},       // past the end
        {0, 0, true, 0},
    };
    for (const auto& c : cases) {
        // The extra byte is a guard. 0xEE differs from every value Expected returns, so a write
        // beyond the reported count shows.
        std::vector<unsigned char> out(c.length + 1, 0xEE);
        // A junk start value shows that the count is set to 0 on failure too.
        std::uint32_t actual = 12345;
        EXPECT_EQ(d.attr->ReadData(c.offset, out.data(), c.length, &actual), c.ok) << c.offset;
        EXPECT_EQ(actual, c.actual) << c.offset;
        for (std::uint32_t i = 0; i < actual; ++i)
            ASSERT_EQ(out[i], FragmentedData::Expected(c.offset + i)) << c.offset << "+" << i;
        EXPECT_EQ(out[actual], 0xEE) << "wrote past what it reported";
    }
}

TEST(ReadVirtualClusters, SparseRunsReadAsZerosAndBadArgumentsFail)
{
    FragmentedData d;
    std::vector<unsigned char> out(512 * 10, 0xEE);
    std::uint32_t actual = 0;
    // VCNs 5 and 6 are both in the gap; the zeros must really be written over the 0xEE fill.
    ASSERT_TRUE(d.attr->ReadVirtualClusters(out.data(), 5, 2, out.size(), &actual));
    EXPECT_EQ(actual, 1024u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 1024, [](unsigned char b) { return b == 0; }));

    // VCNs 3 to 7 touch all three runs: cluster 23, the gap of three, then cluster 40 at index 4.
    ASSERT_TRUE(d.attr->ReadVirtualClusters(out.data(), 3, 5, out.size(), &actual));
    EXPECT_EQ(actual, 5 * 512u);
    EXPECT_EQ(out[0], 23);
    EXPECT_EQ(out[4 * 512], 40);

    EXPECT_FALSE(d.attr->ReadVirtualClusters(out.data(), 8, 3, out.size(), &actual));  // past VCN 9
    EXPECT_FALSE(d.attr->ReadVirtualClusters(out.data(), 0, 3, 1000, &actual));        // buffer small
    // The first VCN plus the count wraps round to 1, so a range check on the plain sum would let
    // this through.
    EXPECT_FALSE(d.attr->ReadVirtualClusters(out.data(), ~0ull, 2, out.size(), &actual));
}

TEST(ReadVirtualClusters, FailedDeviceReadShowsAsShortCount)
{
    FragmentedData d;
    // Cluster 41 is VCN 8, the middle of the last run.
    d.v.device.failing.insert(41);  // cluster 41 = sector 41 with 512-byte clusters
    std::vector<unsigned char> out(512 * 10);
    std::uint32_t actual = 0;
    // The call still returns true, so a caller has to compare the count. It is 7 clusters, not 8:
    // the readable cluster 40 shares a run with the bad one and is not counted either.
    ASSERT_TRUE(d.attr->ReadVirtualClusters(out.data(), 0, 10, out.size(), &actual));
    EXPECT_EQ(actual, 7 * 512u);
    std::uint32_t got = 0;
    // ReadData reports the same shortfall as a failure.
    EXPECT_FALSE(d.attr->ReadData(0, out.data(), 10 * 512 - 100, &got));
}

TEST(ReadData, ResidentValue)
{
    SmallVolume v;
    Bytes header = ResidentAttr(0x80, {'h', 'e', 'l', 'l', 'o'});
    CAttrResident attr(header.data(), header.size(), v.record.get());
    char out[8] = {};
    std::uint32_t actual = 0;
    EXPECT_TRUE(attr.ReadData(1, out, 8, &actual));
    EXPECT_EQ(std::string(out, actual), "ello");
    // Unlike the non-resident case above, asking for bytes exactly at the end fails here; only a
    // zero length succeeds.
    EXPECT_FALSE(attr.ReadData(5, out, 1, &actual));
    EXPECT_TRUE(attr.ReadData(5, out, 0, &actual));
    EXPECT_EQ(attr.GetDataSize(), 5u);
}

TEST(ResidentValue, OutsideTheAttributeRecordIsTakenAsEmpty)
{
    SmallVolume v;
    Bytes header = ResidentAttr(0x80, {1, 2, 3});
    // Overwrites the 4-byte value length at 0x10 with 65536, far more than the record holds.
    Put(header, 0x10, 0x10000, 4);
    CAttrResident attr(header.data(), header.size(), v.record.get());
    EXPECT_EQ(attr.valueLength, 0u);
}

}  // namespace
