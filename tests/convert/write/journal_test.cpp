// The journal's own pieces: its checksum against the published check value, and the mark that
// a torn or changed write must never pass for a ready one.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/write/crc64.h"
#include "convert/write/journal.h"
#include "convert/write/torn_write.h"

namespace {

TEST(CommitJournal, TheChecksumIsCrc64AsXzComputesIt)
{
    const char* text = "123456789";
    EXPECT_EQ(Crc64Of(reinterpret_cast<const std::uint8_t*>(text), 9), 0x995DC9BBDF1939FAULL);
    EXPECT_EQ(Crc64Of(nullptr, 0), 0u);
    // In pieces of any size, across the eight-byte steps, the same.
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    Crc64 pieces;
    pieces.Update(bytes.data(), 3);
    pieces.Update(bytes.data() + 3, 500);
    pieces.Update(bytes.data() + 503, 497);
    EXPECT_EQ(pieces.Value(), Crc64Of(bytes.data(), bytes.size()));
}

TEST(CommitJournal, AMarkReadsBackAsWrittenAndAnyChangedByteUnmakesIt)
{
    const JournalMark mark {131072, 4242, 1101, 0x0123456789ABCDEFULL};
    BootRecord sector {};
    BuildJournalMark(mark, sector);
    bool torn = true;
    auto parsed = ParseJournalMark(sector, &torn);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(torn);
    EXPECT_EQ(parsed->volumeSectors, mark.volumeSectors);
    EXPECT_EQ(parsed->firstSector, mark.firstSector);
    EXPECT_EQ(parsed->sectors, mark.sectors);
    EXPECT_EQ(parsed->checksum, mark.checksum);

    // A write cut anywhere in the mark's fields, or one bit flipped, is no mark.
    for (std::size_t at = 0; at < 56; ++at) {
        SCOPED_TRACE("byte " + std::to_string(at));
        BootRecord changed = sector;
        changed[at] ^= 0x10;
        EXPECT_FALSE(ParseJournalMark(changed, &torn));
        EXPECT_EQ(torn, at >= 8) << "only a sector that starts as a mark is a torn mark";
    }
    BootRecord zero {};
    EXPECT_FALSE(ParseJournalMark(zero, &torn));
    EXPECT_FALSE(torn);
}

TEST(CommitJournal, NeedsOneFatAndTheHeldClustersWithRoomForItsHead)
{
    BootGeometry g;
    g.sectorsPerCluster = 8;
    g.fatSize = 1000;
    // Both FAT copies share one copy of the new bytes; the old bytes of every sector written
    // are kept, so that a torn write can be told from a later one.
    const std::uint64_t one = JournalSectorsNeeded(g, 1);
    EXPECT_GE(one, 1000u + 8 + 3 + 2000u + 8 + 4);
    EXPECT_LT(one, 3200u);
    EXPECT_GE(JournalSectorsNeeded(g, 11) - one, 160u);
}

// A torn write is one split: one version's bytes up to some byte, the other's after it, either
// way round, at any byte (whole counts too); two splits, or a byte of neither, is no tear.
TEST(CommitJournal, ATornSectorIsOneVersionThenTheOtherSplitAtOneByte)
{
    std::vector<std::uint8_t> a(512), b(512);
    for (std::size_t i = 0; i < 512; ++i) {
        a[i] = static_cast<std::uint8_t>(i * 7 + 1);
        b[i] = static_cast<std::uint8_t>(i * 7 + 2);
    }
    b[300] = a[300];  // where both agree a split may fall on either side
    auto mix = [&](std::initializer_list<std::pair<std::size_t, const std::vector<std::uint8_t>*>> parts) {
        std::vector<std::uint8_t> s(512);
        for (const auto& [from, v] : parts)
            std::copy(v->begin() + static_cast<std::ptrdiff_t>(from), v->end(), s.begin() + static_cast<std::ptrdiff_t>(from));
        return s;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> sector;
        bool torn;
    } cases[] = {
        {"old whole", a, true},
        {"new whole", b, true},
        {"new to byte 1, then old", mix({{0, &b}, {1, &a}}), true},
        {"old to byte 69, then new", mix({{0, &a}, {69, &b}}), true},
        {"new to byte 511, then old", mix({{0, &b}, {511, &a}}), true},
        {"old to 300, new from 301 (the shared byte either's)", mix({{0, &a}, {301, &b}}), true},
        {"new, old, new", mix({{0, &b}, {100, &a}, {200, &b}}), false},
        {"old, new, old", mix({{0, &a}, {4, &b}, {8, &a}}), false},
        {"old with one byte of neither", [&] { auto s = a; s[500] = 0; return s; }(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTornMix(c.sector.data(), a.data(), b.data(), 512), c.torn) << c.what;
}

}  // namespace
