// Run lists we encode, decoded by the volume reader's own decoder: the same runs come back,
// across the sign and width boundaries of the offset field.
#include <gtest/gtest.h>

#include "ntfs/attr_base.h"
#include "ntfs/build/run_list_encoder.h"
#include "platform/le.h"

namespace {

struct RunsCase {
    friend void PrintTo(const RunsCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::vector<NtfsRun> runs;
};

// Starts are absolute, but the list stores each as a signed step from the run before. In
// "backwards" the steps are 0x1000, -0xFF0, 0x6F, 1 and -0x80, the last being the lowest value one
// signed byte holds.
const RunsCase kCases[] = {
    {"one", {{0x40, 8}}},
    {"backwards", {{0x1000, 1}, {0x10, 1}, {0x7F, 1}, {0x80, 1}, {0x0, 3}}},
    {"width_edges", {{0x7F, 0x7F}, {0x80, 0x80}, {0x7FFF, 0x8000}, {0x8000, 1}, {0xFFFFFF, 0x800000}}},
    {"far", {{0x1FFFFFFFF, 2}, {3, 0x7FFFFFFF}, {0xFFFFFFFFFF, 1}}},
};

class RunListRoundTrip : public ::testing::TestWithParam<RunsCase> {};

TEST_P(RunListRoundTrip, ReaderDecodesWhatWasEncoded)
{
    const std::vector<NtfsRun>& runs = GetParam().runs;
    const std::vector<std::uint8_t> bytes = EncodeRunList(runs);
    ASSERT_EQ(bytes.back(), 0);
    ByteView view(bytes.data(), bytes.size());
    std::size_t cursor = 0;
    // Signed, and kept across the loop, since a step may be negative; the first run's step counts
    // from cluster 0.
    std::int64_t lcn = 0;
    for (const NtfsRun& run : runs) {
        DecodedRun decoded;
        ASSERT_TRUE(DecodeRun(view, cursor, decoded));
        lcn += decoded.delta;
        EXPECT_EQ(decoded.length, run.clusters);
        EXPECT_EQ(static_cast<std::uint64_t>(lcn), run.lcn);
        // An encoded run varies in length, so the next one is found only by the size just decoded.
        cursor += decoded.size;
    }
    // Stopping one byte short of the end proves that no extra run or padding was encoded.
    EXPECT_EQ(cursor, bytes.size() - 1) << "the terminator follows the last run";
}

INSTANTIATE_TEST_SUITE_P(Runs, RunListRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
