// The undo file's own pieces: a header a later version wrote is told apart from a damaged one,
// the tables survive the trip through their bytes, and the checksums that decide whether the
// FAT32 volume changed ignore exactly what a mere reader of the volume may touch.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/model/progress.h"
#include "convert/undo/undo_format.h"
#include "convert/undo/undo_load.h"
#include "fat/layout.h"

namespace {

// Builds undo records in memory, parses them back, then spoils copies of known good input and
// expects a specific verdict; no volume is opened. Damage goes in at two levels. Bytes altered
// after building exercise the magic, version and checksum tests, while a bad header passed through
// the builder carries a matching checksum and so reaches the checks on its values. The sample
// header is valid on its own terms and is shared by the header tests and the last test, so
// changing its numbers shifts the limits those cases rely on.
UndoHeader SampleHeader()
{
    UndoHeader h;
    h.headerBytes = 4096;
    h.volumeSectors = 1'000'000;
    h.clusterBytes = 4096;
    h.firstDataSector = 2048;
    h.runs = {{4096, 16}, {9000, 8}};
    // Must equal the sum of the run lengths: 16 + 8 = 24 sectors of 512 bytes. Changing a run
    // without this makes the sample itself count as damaged.
    h.payloadBytes = 24 * 512;
    h.payloadSum = 0x1122334455667788ULL;
    return h;
}

TEST(UndoFormat, AHeaderReadsBackAndItsDamageOrALaterVersionIsToldApart)
{
    const std::vector<std::uint8_t> bytes = BuildUndoHeader(SampleHeader());
    UndoHeader back;
    ASSERT_EQ(ParseUndoHeader(bytes, back), HeaderState::Whole);
    EXPECT_EQ(back.volumeSectors, 1'000'000u);
    ASSERT_EQ(back.runs.size(), 2u);
    EXPECT_EQ(back.runs[1].start, 9000u);
    EXPECT_EQ(back.payloadSum, 0x1122334455667788ULL);

    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
        HeaderState expected;
    };
    // The checksum is not rebuilt after these changes, so the last three verdicts also fix an
    // order: magic and version are judged before the checksum, or a later version would come out
    // as Damaged.
    const Case cases[] = {
        {"a flipped bit in a run", undo_layout::kHdrRunList + 3, 0x40, HeaderState::Damaged},
        {"a flipped bit in the checksum", 4096 - 1, 0x01, HeaderState::Damaged},
        {"another magic", 0, 'X', HeaderState::NotOurs},
        {"a later version", undo_layout::kHdrVersion, undo_layout::kVersion + 1, HeaderState::Newer},
        {"an earlier version", undo_layout::kHdrVersion, undo_layout::kVersion - 1, HeaderState::Older},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> changed = bytes;
        // Magic and version bytes are replaced outright because the case needs that exact value.
        // The others are XORed, which alters the byte whatever it held before.
        if (c.offset == 0 || c.offset == undo_layout::kHdrVersion)
            changed[c.offset] = c.value;
        else
            changed[c.offset] ^= c.value;
        UndoHeader h;
        EXPECT_EQ(ParseUndoHeader(changed, h), c.expected) << c.what;
    }
    // Runs that leave the volume or do not add up to the payload are damage too, even with a
    // checksum that matches (a header written by a faulty build).
    UndoHeader outside = SampleHeader();
    // 999,995 + 8 ends at 1,000,003, past the 1,000,000 sectors of the volume. The length stays 8,
    // so the payload total still agrees and only the bounds can refuse it.
    outside.runs[1] = {999'995, 8};
    UndoHeader h;
    EXPECT_EQ(ParseUndoHeader(BuildUndoHeader(outside), h), HeaderState::Damaged);
    UndoHeader shortPayload = SampleHeader();
    // One sector short of the 24 that the runs hold; the runs themselves stay valid.
    shortPayload.payloadBytes = 23 * 512;
    EXPECT_EQ(ParseUndoHeader(BuildUndoHeader(shortPayload), h), HeaderState::Damaged);
    // Runs over the same sectors would make a payload larger than the volume that holds it.
    UndoHeader overlapping = SampleHeader();
    // Sectors 4100 to 4107 lie inside the first run, 4096 to 4111. The total is still 24 sectors,
    // so neither the bounds nor the sum gives the overlap away.
    overlapping.runs = {{4096, 16}, {4100, 8}};
    EXPECT_EQ(ParseUndoHeader(BuildUndoHeader(overlapping), h), HeaderState::Damaged);
    UndoHeader repeated = SampleHeader();
    repeated.runs.assign(27, SectorRun {100, 990'000});
    // Each run fits the volume by itself and the sum agrees, yet 27 * 990,000 is 26,730,000
    // sectors on a volume of 1,000,000. The ULL keeps the byte count, over 13 billion, from
    // overflowing 32 bits.
    repeated.payloadBytes = 27ULL * 990'000 * 512;
    EXPECT_EQ(ParseUndoHeader(BuildUndoHeader(repeated), h), HeaderState::Damaged);
    // Too short to hold even the fixed fields.
    EXPECT_EQ(ParseUndoHeader(std::span<const std::uint8_t>(bytes.data(), 40), h), HeaderState::NotOurs);
}

TEST(UndoFormat, TablesReadBackAndTruncatedTablesAreRefused)
{
    UndoTables t;
    t.fatSum = 42;
    t.saved = {{0, 16}, {40, 200}};
    // The first number is where the data belongs and the second, `to`, where the conversion put
    // it; an undo copies it from 90000 back to 300.
    t.moved = {{300, 90000, 8}};
    t.directories = {{2, 7}, {77, 8}};
    const std::vector<std::uint8_t> bytes = BuildUndoTables(t);
    EXPECT_EQ(bytes.size() % 512, 0u);
    EXPECT_EQ(bytes.size(), t.DataStart());
    const std::optional<UndoTables> back = ParseUndoTables(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fatSum, 42u);
    // 16 + 200 sectors from the two saved extents.
    EXPECT_EQ(back->SavedSectors(), 216u);
    ASSERT_EQ(back->moved.size(), 1u);
    EXPECT_EQ(back->moved[0].to, 90000u);
    ASSERT_EQ(back->directories.size(), 2u);
    EXPECT_EQ(back->directories[1].cluster, 77u);
    EXPECT_EQ(back->directories[1].sum, 8u);

    // A count that claims more entries than the bytes hold.
    std::vector<std::uint8_t> lying = bytes;
    // Only the count changes and the buffer keeps its length, so the parser has to hold the count
    // against the bytes it was given.
    lying[undo_layout::kPayDirs + 2] = 1;
    EXPECT_FALSE(ParseUndoTables(lying));
    EXPECT_FALSE(ParseUndoTables(std::span<const std::uint8_t>(bytes.data(), 20)));
}

TEST(UndoFormat, TheSumsIgnoreTheCleanShutdownBitsAndLastAccessDatesOnly)
{
    std::vector<std::uint8_t> fat(4 * 512, 0);
    for (std::size_t i = 0; i < fat.size(); ++i)
        fat[i] = static_cast<std::uint8_t>(i * 7);
    // The summing function asks for sectors through a callback. The whole FAT is in memory here,
    // so the callback returns a pointer to the first sector and can ignore the count.
    auto fatSum = [](const std::vector<std::uint8_t>& bytes) {
        return FatCopySum(bytes.size() / 512, [&](std::uint64_t first, std::uint32_t) { return bytes.data() + first * 512; });
    };
    const std::uint64_t fatBefore = fatSum(fat);
    std::vector<std::uint8_t> shutdownBits = fat;
    // FAT32 entries take four bytes, so byte 7 is the top byte of entry 1 and 0x08 there is bit 27
    // of the entry.
    shutdownBits[7] ^= 0x08;  // entry 1, the bit a system clears while the volume is mounted
    EXPECT_EQ(fatSum(shutdownBits), fatBefore);
    std::vector<std::uint8_t> chainChanged = fat;
    chainChanged[8] ^= 1;  // entry 2
    EXPECT_NE(fatSum(chainChanged), fatBefore);

    // Room for sixteen 32-byte entries, of which two are filled. The zero first byte of the third,
    // at offset 64, is the end mark, so offset 100 in the cases below lies behind it.
    std::vector<std::uint8_t> dir(512, 0);
    std::memcpy(dir.data(), "FILE    TXT", 11);
    dir[fat32::kDirAttr] = fat32::kAttrArchive;
    std::memcpy(dir.data() + 32, "OTHER   BIN", 11);
    const std::uint64_t dirBefore = DirectorySumOf(dir.data(), dir.size());
    struct Change {
        const char* what;
        std::size_t offset;
        bool counts;
    };
    const Change changes[] = {
        {"the last-access date", fat32::kDirAccessDate, false},
        {"the second entry's last-access date", 32 + fat32::kDirAccessDate + 1, false},
        {"the modification time", fat32::kDirWriteTime, true},
        {"the size", fat32::kDirFileSize, true},
        {"a name", 3, true},
        {"an entry past the end mark", 100, true},
    };
    for (const Change& c : changes) {
        std::vector<std::uint8_t> changed = dir;
        changed[c.offset] ^= 0x21;
        // One comparison serves both directions: the sum must differ where `counts` is true and
        // stay equal where it is false.
        EXPECT_EQ(DirectorySumOf(changed.data(), changed.size()) != dirBefore, c.counts) << c.what;
    }
}

TEST(UndoFormat, AMarkReadsBackAndATornOneIsNone)
{
    const UndoMark mark {1'000'000, 123'456, 4096, 0xABCDEF, std::nullopt};
    std::array<std::uint8_t, fat32::kSectorBytes> sector {};
    BuildUndoMark(mark, sector);
    const std::optional<UndoMark> back = ParseUndoMark(sector);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->headerSector, 123'456u);
    EXPECT_EQ(back->headerSum, 0xABCDEFu);
    // One flipped bit stands in for a torn write, tried in the header sector's field, in the sum
    // and near the start; each must give no mark at all, not a mark with wrong values.
    for (std::size_t at : {std::size_t {9}, undo_layout::kMarkHeader, undo_layout::kMarkSum}) {
        std::array<std::uint8_t, fat32::kSectorBytes> torn = sector;
        torn[at] ^= 0x10;
        EXPECT_FALSE(ParseUndoMark(torn)) << at;
    }
}

TEST(UndoFormat, PayloadSectorsFollowTheRunsAndEndWithThem)
{
    // Six payload sectors, numbered 0 to 5. Number 5 skips the four of the first run and lands one
    // into the second, at 501, with one sector left to read in that run. Number 6 is past the end
    // and gives all ones.
    const std::vector<SectorRun> runs = {{100, 4}, {500, 2}};
    std::uint64_t left = 0;
    EXPECT_EQ(PayloadSector(runs, 0, &left), 100u);
    EXPECT_EQ(left, 4u);
    EXPECT_EQ(PayloadSector(runs, 5, &left), 501u);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(PayloadSector(runs, 6), ~std::uint64_t {0});
}

}  // namespace

namespace {

// An undo may only write where it reads nothing: a table that asks otherwise is refused whole.
TEST(UndoFormat, TablesThatWouldWriteOverWhatTheUndoReadsAreRefused)
{
    LoadedUndo undo;
    undo.header = SampleHeader();  // payload at 4096+16 and 9000+8
    undo.headerSector = 3000;
    undo.header.headerBytes = 4096;  // sectors 3000..3007
    undo.tables.saved = {{0, 64}};
    undo.tables.moved = {{100, 20000, 8}};
    // The unspoiled tables must pass first, or the refusals below would prove nothing.
    EXPECT_NO_THROW(CheckUndoTables(undo, 1'000'000));

    struct Case {
        const char* what;
        std::vector<SavedExtent> saved;
        std::vector<MovedRun> moved;
    };
    // Each case breaks one rule by a small margin. For example, 2990 + 12 reaches sector 3001 and
    // so the header at 3000, and {0, 15} stops at sector 14.
    const Case cases[] = {
        {"a saved extent over the payload", {{0, 64}, {4100, 1}}, {}},
        {"a saved extent over the header", {{0, 64}, {2990, 12}}, {}},
        {"moved data back over its own present place", {{0, 64}}, {{20004, 20000, 8}}},
        {"a saved extent past the volume", {{0, 64}, {999'999, 2}}, {}},
        {"no NTFS boot sector", {{1, 63}}, {}},
        {"no sector 15 to clear the mark with", {{0, 15}}, {}},
        {"an empty extent", {{0, 64}, {70, 0}}, {}},
        {"two saved extents over one sector", {{0, 64}, {63, 2}}, {}},
        {"moved data back onto a saved extent", {{0, 64}}, {{60, 20000, 8}}},
        {"two moved runs back onto one place", {{0, 64}}, {{100, 20000, 8}, {104, 30000, 8}}},
    };
    for (const Case& c : cases) {
        LoadedUndo bad = undo;
        bad.tables.saved = c.saved;
        // An empty list keeps the valid moved run of the baseline, so those cases differ from it
        // in their saved extents alone.
        if (!c.moved.empty())
            bad.tables.moved = c.moved;
        EXPECT_THROW(CheckUndoTables(bad, 1'000'000), SimpleException) << c.what;
    }
}

}  // namespace
