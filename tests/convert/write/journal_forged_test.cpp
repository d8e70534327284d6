// Forged journals of the commit, their checksums all valid: each is refused with the volume byte
// for byte as it was, within 512 MiB and without a crash; a well-formed forgery is applied, so
// each refusal is for what its row forges. A mark in sector 15 of a whole disk (the gap before
// its first partition) is no journal at all.
#include <gtest/gtest.h>

#include <functional>

#include "support/forge_support.h"
#include "convert/write/crc64.h"
#include "convert/write/journal.h"
#include "convert/write/journal_layout.h"
#include "support/temp_dir.h"

namespace {

using namespace forge;
namespace jl = journal_layout;

constexpr std::uint64_t kJournalSector = 70000;
constexpr std::uint64_t kPlainSector = 5000;  // a sector in the data area a forged journal writes

struct Write {
    std::uint64_t target = 0;
    std::string bytes;  // whole sectors
};

std::uint64_t Crc(const std::string& bytes)
{
    return Crc64Of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The journal of `writes` as the commit lays one out, the mark's clear last: its head, the
// table, the bytes of each write, the checksums of what each target holds now, the clear's
// bytes, then what the targets hold.
std::string JournalOf(const std::string& image, const std::vector<Write>& writes, std::uint64_t runs)
{
    const std::uint64_t extents = writes.size() + 1;
    const std::uint64_t table = jl::ExtentTableSectors(extents);
    std::string journal((jl::kHeadSectors + table) * kSector, '\0');
    std::string data, sums;
    std::vector<std::uint64_t> dataAt;
    for (const Write& w : writes) {
        dataAt.push_back(data.size() / kSector);
        data += w.bytes;
    }
    const std::uint64_t sumsSector = journal.size() / kSector + data.size() / kSector;
    for (const Write& w : writes) {
        for (std::uint64_t s = 0; s < w.bytes.size() / kSector; ++s) {
            std::string sum(8, '\0');
            PutLe(sum, 0, Crc(Sectors(image, w.target + s, 1)), 8);
            sums += sum;
        }
    }
    sums.resize((sums.size() + kSector - 1) / kSector * kSector, '\0');
    const std::uint64_t clearAt = sumsSector + sums.size() / kSector;
    const std::uint64_t meta = journal.size() / kSector;
    std::string old;
    for (const Write& w : writes)
        old += Sectors(image, w.target, w.bytes.size() / kSector);
    journal += data + sums + Sectors(image, kJournalMarkSector, 1) + old;

    journal.replace(0, 8, jl::kHeaderMagic, 8);
    PutLe(journal, jl::kHeaderVersion, jl::kVersion, 4);
    PutLe(journal, jl::kHeaderRuns, runs, 4);
    PutLe(journal, jl::kHeaderExtents, extents, 4);
    PutLe(journal, jl::kHeaderTable, table, 4);
    PutLe(journal, jl::kHeaderVolume, image.size() / kSector, 8);
    PutLe(journal, jl::kHeaderTotal, journal.size() / kSector, 8);
    // No checksums of the volume's state: only the sectors it writes are checked before use.
    PutLe(journal, jl::kHeaderStatePieces, 0, 4);
    PutLe(journal, jl::kHeaderStateAt, meta * kSector, 8);
    PutLe(journal, jl::kHeaderOldAt, (clearAt + 1) * kSector, 8);
    std::uint64_t before = sumsSector * kSector;
    for (std::size_t i = 0; i <= writes.size(); ++i) {
        const std::uint64_t at = jl::kHeadSectors * kSector + i * jl::kExtentBytes;
        const bool clear = i == writes.size();
        PutLe(journal, at, clear ? kJournalMarkSector : writes[i].target, 8);
        PutLe(journal, at + 8, clear ? 1 : writes[i].bytes.size() / kSector, 4);
        PutLe(journal, at + 12, clear ? kExtentClear | kExtentFlushAfter : kExtentFlushAfter, 4);
        PutLe(journal, at + 16, clear ? clearAt : meta + dataAt[i], 8);
        PutLe(journal, at + 24, clear ? 0 : before, 8);
        if (!clear)
            before += writes[i].bytes.size() / kSector * 8;
    }
    return journal;
}

// Lays `journal` on `runs` (their lengths adding up to it), names them in its run list, and
// marks it ready in sector 15 with its checksum; `markSectors` replaces the length the mark
// gives when not 0.
void PutJournal(std::string& image, std::string journal, const std::vector<JournalRun>& runs,
                std::uint64_t markSectors = 0)
{
    const std::uint64_t sectors = journal.size() / kSector;
    if (markSectors)
        PutLe(journal, jl::kHeaderTotal, markSectors, 8);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        PutLe(journal, kSector + i * jl::kRunBytes, runs[i].start, 8);
        PutLe(journal, kSector + i * jl::kRunBytes + 8, runs[i].count, 8);
    }
    std::uint64_t logical = 0;
    for (const JournalRun& run : runs) {
        const std::uint64_t n = std::min<std::uint64_t>(run.count, sectors - logical);
        PutSectors(image, run.start, journal.substr(logical * kSector, n * kSector));
        logical += n;
    }
    std::array<std::uint8_t, fat32::kSectorBytes> mark {};
    BuildJournalMark({image.size() / kSector, runs[0].start, markSectors ? markSectors : sectors, Crc(journal)},
                     mark);
    PutSectors(image, kJournalMarkSector, AsString(mark));
}

// The volume's own boot record with another label: a FAT32 boot record our checks accept.
std::string Relabelled(const std::string& image)
{
    std::string boot = Sectors(image, 0, 1);
    boot.replace(0x47, 11, "JOURNALED  ");
    return boot;
}

std::vector<Write> CommitWrites(std::string boot)
{
    return {{kPlainSector, std::string(kSector, 'J')}, {0, std::move(boot)}};
}

// A journal whose writes and runs are whole: what each row then forges on top.
void PutWholeJournal(std::string& image, std::vector<Write> writes)
{
    const std::string journal = JournalOf(image, writes, 1);
    PutJournal(image, journal, {{kJournalSector, journal.size() / kSector}});
}

struct Forgery {
    const char* name;
    std::function<void(std::string& image)> forge;
    const char* said;  // the reason the refusal gives; null for the well-formed one, applied
};

const Forgery kForgeries[] = {
    {"a well-formed journal", [](std::string& image) { PutWholeJournal(image, CommitWrites(Relabelled(image))); },
     nullptr},
    {"a length far past the volume, on places that overlap", [](std::string& image) {
         // 2^21 sectors, a gibibyte, in 27 runs over the same 79,000 sectors of a 40 MiB volume.
         std::vector<JournalRun> runs(26, JournalRun {2000, 79000});
         runs.push_back({2000, (std::uint64_t {1} << 21) - 26 * 79000});
         PutJournal(image, JournalOf(image, CommitWrites(Relabelled(image)), runs.size()), runs,
                    std::uint64_t {1} << 21);
     }, "its mark names a place outside the volume"},
    {"places that overlap", [](std::string& image) {
         const std::string journal = JournalOf(image, CommitWrites(Relabelled(image)), 2);
         const std::uint64_t total = journal.size() / kSector;
         PutJournal(image, journal, {{kJournalSector, jl::kHeadSectors + 1}, {kJournalSector + 20, total - jl::kHeadSectors - 1}});
     }, "its places overlap"},
    {"no FAT32 boot record", [](std::string& image) {
         PutWholeJournal(image, {{kPlainSector, std::string(kSector, 'J')}});
     }, "it writes no FAT32 boot record"},
    {"a boot record our FAT32 checks refuse", [](std::string& image) {
         std::string boot = Relabelled(image);
         boot[0x0D] = 3;  // sectors per cluster
         PutWholeJournal(image, CommitWrites(boot));
     }, "no FAT32 volume of this size"},
    {"a boot record of a longer volume", [](std::string& image) {
         std::string boot = Relabelled(image);
         PutLe(boot, 0x20, image.size() / kSector * 2, 4);
         PutWholeJournal(image, CommitWrites(boot));
     }, "no FAT32 volume of this size"},
};

class ForgedJournal : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (!CanForge())
            return;
        dir = new TempDir("qvx-forged-journal");
        base = new std::string(MakeFat32Image(dir->path + "/fat32.img", 40, "true"));
    }
    static void TearDownTestSuite()
    {
        delete base;
        delete dir;
        base = nullptr;
        dir = nullptr;
    }
    void SetUp() override
    {
        if (!CanForge())
            GTEST_SKIP() << kNeeds;
        ASSERT_TRUE(base && !base->empty()) << "mkfs.fat failed";
        image = dir->path + "/forged.img";
    }

    static TempDir* dir;
    static std::string* base;
    std::string image;
};
TempDir* ForgedJournal::dir = nullptr;
std::string* ForgedJournal::base = nullptr;

TEST_F(ForgedJournal, EachIsRefusedWithNothingWrittenWithinBoundedMemory)
{
    for (const Forgery& f : kForgeries) {
        SCOPED_TRACE(f.name);
        std::string forged = *base;
        f.forge(forged);
        WriteImage(image, forged);
        if (!f.said) {
            const CliRun r = BoundedCli("convert --yes " + ShellQuote(image));
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string after = ReadWholeFile(image);
            EXPECT_EQ(Sectors(after, 0, 1), Relabelled(*base)) << "the journal's boot record was not written";
            EXPECT_EQ(Sectors(after, kPlainSector, 1), std::string(kSector, 'J'));
            EXPECT_EQ(Sectors(after, kJournalMarkSector, 1), Sectors(*base, kJournalMarkSector, 1));
            continue;
        }
        for (const char* command : {"convert --dry-run ", "convert --yes "}) {
            SCOPED_TRACE(command);
            const CliRun r = BoundedCli(command + ShellQuote(image));
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find(f.said), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
            EXPECT_TRUE(ReadWholeFile(image) == forged) << "a refused journal changed the volume";
        }
    }
}

// A disk: a partition table in sector 0, one FAT32 partition from sector 2048. The journal in
// sector 15 of the disk would be whole and applicable, were the disk a volume.
TEST_F(ForgedJournal, AMarkInTheGapBeforeTheFirstPartitionIsNoJournal)
{
    std::string disk(2048 * kSector, '\0');
    PutLe(disk, 446 + 4, 0x0C, 1);
    PutLe(disk, 446 + 8, 2048, 4);
    PutLe(disk, 446 + 12, base->size() / kSector, 4);
    PutLe(disk, 510, 0xAA55, 2);
    disk += *base;
    const std::string table = Sectors(disk, 0, 1);
    PutWholeJournal(disk, CommitWrites(Sectors(*base, 0, 1)));
    WriteImage(image, disk);
    for (const char* command : {"convert --dry-run ", "convert --yes ", "ls "}) {
        SCOPED_TRACE(command);
        const CliRun r = BoundedCli(command + ShellQuote(image));
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("interrupted conversion"), std::string::npos) << r.err;
        EXPECT_TRUE(ReadWholeFile(image) == disk) << "the disk was written to";
    }
}

}  // namespace
