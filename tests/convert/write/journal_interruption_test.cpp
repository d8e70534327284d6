// A power cut at any write of a conversion loses nothing: until the journal of the commit is
// marked ready the NTFS volume stays whole; from then on a second run (the command line, as a
// user would run it) finishes the conversion from the journal. A damaged journal is refused
// and nothing is written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "support/cli_run.h"
#include "support/conversion_support.h"
#include "convert/undo/undo.h"
#include "convert/write/journal.h"
#include "support/power_cut.h"
#include "support/torn_writes.h"
#include "support/relocation_support.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

using Contents = std::map<std::string, std::string>;
using FileCut = PowerCut<CVolumeDevice>;

class MemoryCut : public PowerCut<RecordingDevice> {
public:
    MemoryCut(const std::string& bytes, std::uint64_t cutAt) : PowerCut<RecordingDevice>(cutAt, bytes.size() / kSectorSize)
    {
        image.assign(bytes.begin(), bytes.end());
    }
};

struct CutRun {
    std::uint64_t writes = 0;
    std::uint64_t commitStart = 0;
    std::string error;
    bool journaled = false;
    ConversionSummary summary;
};

constexpr std::uint64_t kNoCut = ~std::uint64_t {0};

// The driver on the image file, as the front ends call it, the power cut at write `cutAt`.
CutRun DriverRun(const std::string& image, std::uint64_t cutAt)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    CutRun run;
    FileCut device(cutAt, handle);
    RecordingProgress progress;
    ConversionOptions options;
    options.summary = &run.summary;
    try {
        ConvertNtfsToFat32(device, handle, &progress, options);
    } catch (const SimpleException& e) {
        run.error = e.message;
    }
    ReleaseVolume(handle);
    run.writes = device.writeCount;
    run.commitStart = device.commitStart.value_or(0);
    return run;
}

// The relocation into FAT clusters of two NTFS clusters, with its journal, cut at `cutAt`;
// what it left is written to the image file.
CutRun RelocationRun(const std::string& original, const std::string& image, std::uint64_t cutAt)
{
    MemoryCut device(original, cutAt);
    CommitSafety safety;
    RelocOutcome outcome = ConvertByRelocation(device, 2, device.GetSectorCount(), false, true, &safety);
    SaveImage(device, image);
    CutRun run;
    run.error = outcome.error;
    run.journaled = safety.journaled;
    run.writes = device.writeCount;
    run.commitStart = device.commitStart.value_or(0);
    if (outcome.plan)
        run.summary.interruptible = outcome.plan->interruptible && outcome.plan->journal;
    return run;
}

void WriteWhole(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<JournalMark> MarkOf(const std::string& bytes)
{
    if (bytes.size() < (kJournalMarkSector + 1) * kSectorSize)
        return std::nullopt;
    BootRecord sector {};
    std::memcpy(sector.data(), bytes.data() + kJournalMarkSector * kSectorSize, kSectorSize);
    return ParseJournalMark(sector);
}

// What a cut left is one of: the NTFS volume with every file; a ready journal that a second
// run through the command line finishes into a clean FAT32 volume with every file; or (a cut
// at the mark's clear) the finished FAT32 volume. Returns whether a second run was needed.
bool JudgeCut(NtfsImage& image, const Contents& before)
{
    if (MarkOf(ReadWholeFile(image.image))) {
        CliRun second = Cli("convert --yes " + ShellQuote(image.image));
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_FALSE(MarkOf(ReadWholeFile(image.image))) << "the mark is still there after finishing";
        EXPECT_EQ(FsckProblems(image.image), "");
        EXPECT_TRUE(FatContents(image.image) == before) << "the finished conversion lost or changed files";
        return true;
    }
    if (image.Mount()) {
        const Contents after = MountedContents(image.mountPoint);
        image.Unmount();
        EXPECT_TRUE(after == before) << "NTFS lost or changed files";
        return false;
    }
    EXPECT_EQ(FsckProblems(image.image), "") << "neither NTFS nor a finished FAT32";
    EXPECT_TRUE(FatContents(image.image) == before);
    return false;
}

// Writes to cut at: a few before the commit, then every one from the commit's first (the
// journal) to the last, sampled when there are very many.
std::vector<std::uint64_t> CutPoints(std::uint64_t commitStart, std::uint64_t writes)
{
    std::vector<std::uint64_t> cuts;
    for (std::uint64_t k = 1; k < commitStart; k += std::max<std::uint64_t>(1, commitStart / 2))
        cuts.push_back(k);
    const std::uint64_t step = std::max<std::uint64_t>(1, (writes - commitStart) / 40);
    for (std::uint64_t k = commitStart + 1; k < writes; k += step)
        cuts.push_back(k);
    cuts.push_back(writes);  // all but the clear of the mark
    return cuts;
}

// Holes all over the volume, then files among them: NTFS's own new records land in free
// clusters a careless journal would take.
constexpr const char* kAcceptanceFill = R"(
    mkdir hole
    n=0
    while head -c $((200000 + n * 512)) /dev/urandom > hole/$n.bin 2>/dev/null; do n=$((n+1)); done
    rm -f hole/$n.bin
    i=0; while [ $i -lt $n ]; do [ $((i % 3)) -eq 2 ] || rm hole/$i.bin; i=$((i+1)); done
    set -e
    mkdir -p docs/deep photos many
    for i in $(seq 1 200); do echo "note $i" > "many/a note with a long name $i.txt"; done
    head -c 1500000 /dev/urandom > photos/big.jpg
    head -c 5000 /dev/urandom > docs/deep/small.bin
    echo tiny > docs/tiny.txt
    ln photos/big.jpg docs/same.jpg
)";
// Small files and fragments, then one file that takes all but KEEP MiB: enough for the
// writes before the commit and the journal, little more. (A relocation moves about a third
// of such a volume's data first, so it needs more left free than one that keeps the cluster.)
constexpr const char* kNearlyFullFill = R"(
    set -e
    keep=$1
    mkdir small mid
    for i in $(seq 1 150); do echo "resident file number $i with a few words in it" > small/f$i.txt; done
    for i in $(seq 1 30); do head -c $((i * 4096)) /dev/urandom > mid/m$i.bin; done
    for i in $(seq 2 2 30); do rm mid/m$i.bin; done
    avail=$(df -B1 --output=avail . | tail -1)
    head -c $(((avail / 1048576 - keep) * 1048576)) /dev/urandom > big.bin
)";

struct Case {
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
    const char* name;
    bool grow;  // the relocation into FAT clusters of two NTFS clusters
    std::uint32_t sizeMiB;
    std::uint32_t ntfsCluster;
    const char* fill;
    int keepMiB = 0;  // what the nearly full fill leaves free
};

class JournalFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!CanMakeNtfsImages() || !CanJudgeFat() || ::access(kCli.c_str(), X_OK) != 0)
            GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools, mtools and quorvex-cli";
    }

    CutRun Run(const Case& c, std::uint64_t cutAt)
    {
        if (c.grow)
            return RelocationRun(original, image->image, cutAt);
        WriteWhole(image->image, original);
        return DriverRun(image->image, cutAt);
    }

    void Make(const Case& c)
    {
        image = std::make_unique<NtfsImage>(c.sizeMiB, c.ntfsCluster, "JOURNAL");
        ASSERT_TRUE(image->Made() && image->Mount());
        ASSERT_TRUE(image->Fill("set -- " + std::to_string(c.keepMiB) + "\n" + c.fill));
        before = MountedContents(image->mountPoint);
        ASSERT_TRUE(image->Unmount());
        original = ReadWholeFile(image->image);
    }

    std::unique_ptr<NtfsImage> image;
    Contents before;
    std::string original;
};

class CommitJournalCut : public JournalFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(CommitJournalCut, ACutAtAnyWriteLeavesNtfsWholeOrAConversionASecondRunFinishes)
{
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Make(c));

    // A full run first: how many writes, where the commit begins, and a sound result.
    const CutRun full = Run(c, kNoCut);
    ASSERT_EQ(full.error, "");
    ASSERT_TRUE(full.summary.interruptible);
    for (const std::string& w : full.summary.warnings)
        EXPECT_NE(w, kNoJournalWarning) << "the volume was meant to have room for the journal";
    ASSERT_GT(full.commitStart, 0u);
    ASSERT_GT(full.writes, full.commitStart + 3);
    EXPECT_FALSE(MarkOf(ReadWholeFile(image->image)));
    EXPECT_EQ(FsckProblems(image->image), "");
    EXPECT_TRUE(FatContents(image->image) == before);

    int finishedBySecondRun = 0;
    const std::vector<std::uint64_t> cuts = CutPoints(full.commitStart, full.writes);
    for (std::uint64_t k : cuts) {
        SCOPED_TRACE(std::string(c.name) + ": power cut at write " + std::to_string(k) + " of " +
                     std::to_string(full.writes) + " (commit from write " + std::to_string(full.commitStart + 1) + ")");
        Run(c, k);
        const std::string cut = ReadWholeFile(image->image);
        const bool second = JudgeCut(*image, before);
        finishedBySecondRun += second;
        if (k == full.writes) {
            // Only the clear was lost: the journal applied again must write what the commit
            // wrote, so the volume stays as it was but for the mark's sector, which gets back
            // what it held before the conversion.
            ASSERT_TRUE(second) << "the mark was not there before its clear";
            const std::string finished = ReadWholeFile(image->image);
            ASSERT_EQ(finished.size(), cut.size());
            const std::size_t mark = kJournalMarkSector * kSectorSize;
            EXPECT_TRUE(finished.compare(0, mark, cut, 0, mark) == 0);
            EXPECT_TRUE(finished.compare(mark + kSectorSize, std::string::npos, cut, mark + kSectorSize) == 0);
            EXPECT_TRUE(finished.compare(mark, kSectorSize, original, mark, kSectorSize) == 0);
        }
    }
    std::printf("[ %s ] %zu cut points of %llu writes, %d finished by a second run\n", c.name, cuts.size(),
                static_cast<unsigned long long>(full.writes), finishedBySecondRun);
    EXPECT_GT(finishedBySecondRun, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Routines, CommitJournalCut,
    ::testing::Values(Case {"same cluster size", false, 40, 4096, kAcceptanceFill},
                      Case {"same cluster size, nearly full", false, 40, 4096, kNearlyFullFill, 2},
                      Case {"grown cluster size", true, 66, 512, kAcceptanceFill},
                      Case {"grown cluster size, nearly full", true, 66, 512, kNearlyFullFill, 22}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// A write of the commit torn within a sector: the new bytes up to some byte and the old ones
// after it (a cut), or the old ones up to it and the new after (a write reported partly done
// that was not, the rest written after it). Either is a state the cut run itself left, and
// the next run finishes the conversion from the journal; with --keep-undo the undo then gives
// the NTFS volume back.
struct TornKind {
    Tear how;
    std::size_t bytes;
    bool reportShort;
};

std::string NameOf(const TornKind& t)
{
    return std::string(t.how == Tear::kPrefixThenCut ? "new bytes to " : "old bytes to ") + std::to_string(t.bytes) +
           (t.reportShort ? ", reported short" : "");
}

struct TornRun {
    std::string error;
    std::uint64_t writes = 0;
    std::uint64_t markWrite = 0;  // the write that put the journal's mark down
    std::vector<TornWrites<CVolumeDevice>::Written> seen;  // every write, in order
};

TornRun TornDriverRun(const std::string& image, std::uint64_t tearAt, TornKind tear, bool keepUndo,
                      bool dropStale = false)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    TornRun run;
    {
        TornWrites<CVolumeDevice> device(tearAt, tear.how, tear.bytes, tear.reportShort, handle);
        RecordingProgress progress;
        ConversionOptions options;
        options.keepUndo = keepUndo;
        options.dropStaleRecord = dropStale;
        try {
            ConvertNtfsToFat32(device, handle, &progress, options);
        } catch (const SimpleException& e) {
            run.error = e.message;
        }
        run.writes = device.writes;
        run.seen = device.seen;
        for (std::size_t i = 0; i < device.seen.size() && !run.markWrite; ++i) {
            if (device.seen[i].sector == kJournalMarkSector && device.seen[i].count == 1)
                run.markWrite = i + 1;
        }
    }
    ReleaseVolume(handle);
    return run;
}

std::string UndoInProcess(const std::string& image)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    std::string error;
    try {
        RecordingProgress progress;
        UndoConversion(handle, &progress, UndoOptions {});
    } catch (const SimpleException& e) {
        error = e.message;
    }
    ReleaseVolume(handle);
    return error;
}

class CommitJournalFinish : public JournalFixture {};

// A volume cut in the middle of its commit, the journal marked ready.
std::string CutInTheCommit(CommitJournalFinish& test, const Case& c, std::uint64_t* writes)
{
    const CutRun full = test.Run(c, kNoCut);
    EXPECT_EQ(full.error, "");
    *writes = full.writes;
    test.Run(c, full.writes - 3);
    return ReadWholeFile(test.image->image);
}

TEST_F(CommitJournalFinish, ACutWhileASecondRunFinishesIsFinishedByAThird)
{
    const Case c {"same cluster size", false, 40, 4096, kAcceptanceFill};
    ASSERT_NO_FATAL_FAILURE(Make(c));
    std::uint64_t writes = 0;
    const std::string cut = CutInTheCommit(*this, c, &writes);
    ASSERT_TRUE(MarkOf(cut));
    const CutRun second = DriverRun(image->image, kNoCut);
    ASSERT_EQ(second.error, "");
    ASSERT_GT(second.writes, 3u);
    for (std::uint64_t k = 1; k <= second.writes; ++k) {
        SCOPED_TRACE("second run cut at write " + std::to_string(k) + " of " + std::to_string(second.writes));
        WriteWhole(image->image, cut);
        DriverRun(image->image, k);
        EXPECT_TRUE(MarkOf(ReadWholeFile(image->image))) << "the mark went before the last write";
        JudgeCut(*image, before);
    }
}

TEST_F(CommitJournalFinish, AJournalTheVolumeOutlivedIsRefusedAndWhatNtfsGainedSinceStays)
{
    const Case c {"same cluster size", false, 40, 4096, kAcceptanceFill};
    ASSERT_NO_FATAL_FAILURE(Make(c));
    const CutRun full = Run(c, kNoCut);
    ASSERT_EQ(full.error, "");
    // The first cut that leaves the mark: everything up to it landed, nothing of the commit.
    std::uint64_t k = full.commitStart + 1;
    for (; k < full.writes; ++k) {
        Run(c, k);
        if (MarkOf(ReadWholeFile(image->image)))
            break;
    }
    ASSERT_LT(k, full.writes);
    // The NTFS volume is whole and gets used before anyone converts again.
    ASSERT_TRUE(image->Mount()) << "ntfs-3g does not mount the volume with a ready journal";
    ASSERT_TRUE(image->Fill("echo written after the cut > later.txt && rm docs/tiny.txt"));
    const Contents now = MountedContents(image->mountPoint);
    ASSERT_TRUE(image->Unmount());
    ASSERT_TRUE(MarkOf(ReadWholeFile(image->image)));

    const std::string used = ReadWholeFile(image->image);
    const std::string target = ShellQuote(image->image);
    // Nothing of the commit was written: the record is out of date, and the user is told so.
    CliRun r = Cli("convert --yes " + target);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(kStaleRecordText), std::string::npos) << r.err;
    EXPECT_TRUE(ReadWholeFile(image->image) == used) << "the refusal wrote to the volume";
    ASSERT_TRUE(image->Mount());
    EXPECT_TRUE(MountedContents(image->mountPoint) == now) << "the out-of-date journal was applied";
    ASSERT_TRUE(image->Unmount());

    // Its own question: no to it, or yes to it and no to the conversion, writes nothing.
    for (const char* answers : {"n\n", "y\nn\n"}) {
        CliRun no = Cli("convert " + target, answers);
        EXPECT_NE(no.err.find(kStaleRecordQuestion), std::string::npos) << no.err;
        EXPECT_TRUE(ReadWholeFile(image->image) == used) << answers;
    }
    CliRun dry = Cli("convert --dry-run " + target);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("Files:"), std::string::npos) << dry.out;
    EXPECT_TRUE(ReadWholeFile(image->image) == used);

    // Dropping it is one write of sector 15: torn anywhere, or cut, the volume is the NTFS
    // volume with the record or without it, and the next run converts it afresh.
    const TornKind drops[] = {{Tear::kPrefixThenCut, 20, false}, {Tear::kPrefixThenCut, 56, false},
                              {Tear::kRestLands, 30, false}, {Tear::kPrefixThenCut, 512, true}};
    for (const TornKind& tear : drops) {
        SCOPED_TRACE("the drop torn: " + NameOf(tear));
        WriteWhole(image->image, used);
        const TornRun cut = TornDriverRun(image->image, 1, tear, false, true);
        EXPECT_NE(cut.error, "");
        ASSERT_TRUE(image->Mount()) << "a cut drop left no NTFS volume";
        EXPECT_TRUE(MountedContents(image->mountPoint) == now);
        ASSERT_TRUE(image->Unmount());
        if (MarkOf(ReadWholeFile(image->image))) {
            EXPECT_NE(Cli("convert --yes " + target).err.find(kStaleRecordText), std::string::npos);
        }
        CliRun fresh = Cli("convert --yes --drop-stale-record " + target);
        ASSERT_EQ(fresh.status, 0) << fresh.err;
        EXPECT_EQ(FsckProblems(image->image), "");
        EXPECT_TRUE(FatContents(image->image) == now) << "the fresh conversion lost what NTFS gained";
        EXPECT_FALSE(MarkOf(ReadWholeFile(image->image)));
    }
    // And the question answered yes twice.
    WriteWhole(image->image, used);
    CliRun yes = Cli("convert " + target, "y\ny\n");
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_TRUE(FatContents(image->image) == now);

    // One write of the commit landed before the cut: the record is not stale, whatever NTFS
    // did since, and nothing is dropped or written.
    Run(c, k + 1);
    ASSERT_TRUE(MarkOf(ReadWholeFile(image->image)));
    ASSERT_TRUE(image->Mount());
    ASSERT_TRUE(image->Fill("echo written after the cut > later.txt"));
    ASSERT_TRUE(image->Unmount());
    const std::string begun = ReadWholeFile(image->image);
    for (const char* command : {"convert --yes --drop-stale-record ", "convert --dry-run "}) {
        CliRun refused = Cli(command + target);
        EXPECT_EQ(refused.status, 1) << command;
        EXPECT_NE(refused.err.find(kVolumeUsedText), std::string::npos) << refused.err;
        EXPECT_TRUE(ReadWholeFile(image->image) == begun) << command;
    }
}

// Writes that vanish inside the commit while every flush succeeds, as on a loop device whose
// backing store ran out of room, or a stick whose controller drops writes: writes `first` to
// `last` (counted from 1) are reported done and never made; the ones after land again.
class VanishingWrites : public CVolumeDevice {
public:
    VanishingWrites(std::uint64_t first_, std::uint64_t last_, const VolumeHandle& handle)
        : CVolumeDevice(handle), first(first_), last(last_)
    {
    }
    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        ++writes;
        if (!markWrite && sector <= kJournalMarkSector && kJournalMarkSector < sector + count)
            markWrite = writes;
        if (writes >= first && writes <= last)
            return true;
        return CVolumeDevice::WriteSectors(buffer, sector, count);
    }
    bool Flush() override
    {
        if (failFlushAfterMark && markWrite == writes) {
            failFlushAfterMark = false;
            return false;
        }
        return CVolumeDevice::Flush();
    }

    bool failFlushAfterMark = false;
    std::uint64_t first, last;
    std::uint64_t writes = 0;
    std::optional<std::uint64_t> markWrite;
};

// The conversion on the image file with writes `first` to `last` vanishing; the write that put
// the journal's mark down, and the run's failure.
std::pair<std::uint64_t, std::string> VanishingRun(const std::string& image, std::uint64_t first, std::uint64_t last,
                                                   bool failFlushAfterMark = false)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    std::pair<std::uint64_t, std::string> result;
    {
        VanishingWrites device(first, last, handle);
        device.failFlushAfterMark = failFlushAfterMark;
        RecordingProgress progress;
        try {
            ConvertNtfsToFat32(device, handle, &progress, ConversionOptions {});
        } catch (const SimpleException& e) {
            result.second = e.message;
        }
        result.first = device.markWrite.value_or(0);
    }
    ReleaseVolume(handle);
    return result;
}

TEST_F(CommitJournalFinish, WritesThatVanishInTheCommitFailTheRunAndKeepTheMarkForTheNext)
{
    const Case c {"same cluster size", false, 40, 4096, R"(
        set -e
        mkdir -p docs/deep photos
        for i in $(seq 1 60); do echo "note $i" > "docs/a note with a long name $i.txt"; done
        head -c 300000 /dev/urandom > photos/big.jpg
    )"};
    ASSERT_NO_FATAL_FAILURE(Make(c));
    const auto [mark, none] = VanishingRun(image->image, kNoCut, kNoCut);
    ASSERT_EQ(none, "");
    ASSERT_GT(mark, 0u) << "the conversion wrote no journal";
    WriteWhole(image->image, original);

    // The commit's first three writes vanish; the ones after, the mark's clear among them, land.
    const std::string error = VanishingRun(image->image, mark + 1, mark + 3).second;
    EXPECT_NE(error, "") << "writes that vanished went unnoticed";
    EXPECT_TRUE(MarkOf(ReadWholeFile(image->image))) << "the mark went before everything read back";
    const CliRun ls = Cli("ls " + ShellQuote(image->image));
    EXPECT_NE(ls.err.find(kInterruptedWaitingText), std::string::npos) << ls.err;

    // With room again, the next run finishes the conversion from the journal.
    const CliRun second = Cli("convert --yes " + ShellQuote(image->image));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(MarkOf(ReadWholeFile(image->image)));
    EXPECT_EQ(FsckProblems(image->image), "");
    EXPECT_TRUE(FatContents(image->image) == before) << "files were lost";

    // A flush that fails right after the mark: the run says nothing was committed, and so the
    // mark must not be there either.
    WriteWhole(image->image, original);
    const std::string flush = VanishingRun(image->image, kNoCut, kNoCut, true).second;
    EXPECT_NE(flush, "");
    EXPECT_FALSE(MarkOf(ReadWholeFile(image->image))) << flush;
    ASSERT_TRUE(image->Mount());
    EXPECT_TRUE(MountedContents(image->mountPoint) == before);
    ASSERT_TRUE(image->Unmount());
}

TEST_F(CommitJournalFinish, WithoutRoomForTheJournalTheConversionSaysSoAndRunsAsBefore)
{
    // Free space for the writes before the commit, not for the journal as well.
    const Case c {"no room", false, 40, 4096, R"(
        set -e
        mkdir small
        for i in $(seq 1 150); do echo "resident file number $i with a few words in it" > small/f$i.txt; done
        avail=$(df -B1 --output=avail . | tail -1)
        head -c $((avail - 650 * 1024)) /dev/urandom > big.bin || true
    )"};
    ASSERT_NO_FATAL_FAILURE(Make(c));
    const std::string target = ShellQuote(image->image);
    CliRun dry = Cli("convert --dry-run " + target);
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("Interruptible:     yes"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find(kNoJournalWarning), std::string::npos) << dry.out;
    EXPECT_TRUE(ReadWholeFile(image->image) == original) << "a dry run wrote";

    CliRun no = Cli("convert " + target, "n\n");
    EXPECT_NE(no.err.find(kNoJournalWarning), std::string::npos) << no.err;
    EXPECT_TRUE(ReadWholeFile(image->image) == original);

    // Without a journal there is no mark to leave, and the run goes on as it always did.
    const CutRun full = Run(c, kNoCut);
    ASSERT_EQ(full.error, "");
    EXPECT_FALSE(MarkOf(ReadWholeFile(image->image)));
    EXPECT_EQ(FsckProblems(image->image), "");
    EXPECT_TRUE(FatContents(image->image) == before);
}

TEST_F(CommitJournalFinish, ADamagedJournalOrAnotherVolumeIsRefusedAndNothingIsWritten)
{
    const Case c {"same cluster size", false, 48, 4096, kAcceptanceFill};
    ASSERT_NO_FATAL_FAILURE(Make(c));
    std::uint64_t writes = 0;
    const std::string cut = CutInTheCommit(*this, c, &writes);
    const std::optional<JournalMark> mark = MarkOf(cut);
    ASSERT_TRUE(mark);

    struct Damage {
        const char* what;
        std::uint64_t byte;  // flipped, counted from the journal's first byte
        const char* said;
    } damages[] = {
        {"its header", 20, "damaged"},
        {"its list of places", kSectorSize + 3, "damaged"},
        {"the bytes of its last write", mark->sectors * kSectorSize - 7, "damaged"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::string damaged = cut;
        // The journal may lie in several runs; the first holds its head, and the flipped
        // byte of the last write is found through the journal's own bytes below.
        std::uint64_t at = mark->firstSector * kSectorSize + d.byte;
        if (d.byte >= kSectorSize * 33) {
            // Past the head: take the last sector the run list names.
            const std::uint64_t runs = static_cast<unsigned char>(cut[mark->firstSector * kSectorSize + 12]) |
                                       static_cast<unsigned char>(cut[mark->firstSector * kSectorSize + 13]) << 8;
            std::uint64_t start = 0, count = 0;
            const std::size_t entry = mark->firstSector * kSectorSize + kSectorSize + (runs - 1) * 16;
            for (int b = 7; b >= 0; --b) {
                start = start << 8 | static_cast<unsigned char>(cut[entry + static_cast<std::size_t>(b)]);
                count = count << 8 | static_cast<unsigned char>(cut[entry + 8 + static_cast<std::size_t>(b)]);
            }
            at = (start + count) * kSectorSize - 7;
        }
        damaged[at] = static_cast<char>(damaged[at] ^ 0x04);
        WriteWhole(image->image, damaged);
        CliRun r = Cli("convert --yes " + ShellQuote(image->image));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(d.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        EXPECT_TRUE(ReadWholeFile(image->image) == damaged) << "a refused journal changed the volume";
    }

    // The same journal on a volume of another length.
    std::string longer = cut + std::string(1 << 20, '\0');
    WriteWhole(image->image, longer);
    CliRun other = Cli("convert --yes " + ShellQuote(image->image));
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("another size"), std::string::npos) << other.err;
    EXPECT_TRUE(ReadWholeFile(image->image) == longer);
}

TEST_F(CommitJournalFinish, TheCommandLineSaysAConversionWaitsAndAsksBeforeFinishingIt)
{
    const Case c {"same cluster size", false, 48, 4096, kAcceptanceFill};
    ASSERT_NO_FATAL_FAILURE(Make(c));
    std::uint64_t writes = 0;
    const std::string cut = CutInTheCommit(*this, c, &writes);
    ASSERT_TRUE(MarkOf(cut));
    const std::string target = ShellQuote(image->image);

    CliRun ls = Cli("ls " + target);
    EXPECT_EQ(ls.status, 1);
    EXPECT_NE(ls.err.find("interrupted conversion to FAT32 is waiting to be finished"), std::string::npos) << ls.err;
    EXPECT_EQ(ls.err.find("not an NTFS volume"), std::string::npos) << ls.err;

    CliRun dry = Cli("convert --dry-run " + target);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("Dry run: nothing was written."), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("interrupted conversion to FAT32 is waiting to be finished"), std::string::npos) << dry.out;

    CliRun no = Cli("convert " + target, "n\n");
    EXPECT_NE(no.err.find("Finish the interrupted conversion to FAT32?"), std::string::npos) << no.err;
    EXPECT_NE(no.err.find("nothing was written"), std::string::npos) << no.err;
    EXPECT_TRUE(ReadWholeFile(image->image) == cut);

    CliRun yes = Cli("convert " + target, "y\n");
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_EQ(FsckProblems(image->image), "");
    EXPECT_TRUE(FatContents(image->image) == before);
    CliRun lsAfter = Cli("ls " + target);
    EXPECT_NE(lsAfter.err.find("not an NTFS volume"), std::string::npos) << lsAfter.err;
}


TEST_F(CommitJournalFinish, ATornWriteAnywhereInTheCommitIsFinishedByTheNextRun)
{
    const Case c {"same cluster size", false, 40, 4096, R"(
        set -e
        mkdir -p docs/deep photos
        for i in $(seq 1 60); do echo "note $i" > "docs/a note with a long name $i.txt"; done
        head -c 300000 /dev/urandom > photos/big.jpg
        head -c 5000 /dev/urandom > docs/deep/small.bin
    )"};
    ASSERT_NO_FATAL_FAILURE(Make(c));
    const TornKind kinds[] = {
        {Tear::kRestLands, 1, false},     {Tear::kRestLands, 69, false},     {Tear::kRestLands, 511, false},
        {Tear::kPrefixThenCut, 69, false}, {Tear::kPrefixThenCut, 256, false}, {Tear::kPrefixThenCut, 512, true},
    };
    const TornKind undoKinds[] = {{Tear::kRestLands, 69, false}, {Tear::kPrefixThenCut, 256, false}};
    for (const bool keepUndo : {false, true}) {
        WriteWhole(image->image, original);
        const TornRun full = TornDriverRun(image->image, kNoCut, {}, keepUndo);
        ASSERT_EQ(full.error, "");
        ASSERT_GT(full.markWrite, 0u) << "the conversion wrote no journal";
        ASSERT_GT(full.writes, full.markWrite + 4);
        int finished = 0;
        // Every write after the mark: the commit's, and the mark's clear.
        for (std::uint64_t w = full.markWrite + 1; w <= full.writes; ++w) {
            for (const TornKind& tear : keepUndo ? std::span<const TornKind>(undoKinds) : std::span<const TornKind>(kinds)) {
                SCOPED_TRACE(std::string(keepUndo ? "--keep-undo, " : "") + "write " + std::to_string(w) + " of " +
                             std::to_string(full.writes) + " torn: " + NameOf(tear));
                WriteWhole(image->image, original);
                TornDriverRun(image->image, w, tear, keepUndo);
                if (MarkOf(ReadWholeFile(image->image))) {
                    const TornRun second = TornDriverRun(image->image, kNoCut, {}, keepUndo);
                    ASSERT_EQ(second.error, "") << "the torn commit was not finished";
                    EXPECT_FALSE(MarkOf(ReadWholeFile(image->image)));
                    ++finished;
                }
                // Sector 15 torn by the clear is no mark: the FAT32 volume is whole.
                ASSERT_EQ(FsckProblems(image->image), "");
                Contents fat = FatContents(image->image);
                fat.erase("/" + std::string(kUndoFileName));  // the undo's own test judges it
                ASSERT_TRUE(fat == before) << "files were lost";
                if (keepUndo) {
                    ASSERT_EQ(UndoInProcess(image->image), "");
                    ASSERT_TRUE(image->Mount()) << "the undo left no NTFS volume";
                    EXPECT_TRUE(MountedContents(image->mountPoint) == before) << "the undo lost files";
                    ASSERT_TRUE(image->Unmount());
                }
            }
        }
        if (!keepUndo) {
            // A FAT sector split twice (new, old, new) is no torn write: still refused, nothing
            // written.
            std::uint64_t fatWrite = full.markWrite + 1;
            while (fatWrite <= full.seen.size() && full.seen[fatWrite - 1].count < 2)
                ++fatWrite;
            ASSERT_LE(fatWrite, full.seen.size());
            const std::uint64_t at = full.seen[fatWrite - 1].sector * kSectorSize;
            WriteWhole(image->image, original);
            TornDriverRun(image->image, fatWrite + 1, {Tear::kPrefixThenCut, 0, false}, false);
            std::string twice = ReadWholeFile(image->image);
            ASSERT_TRUE(MarkOf(twice));
            ASSERT_NE(twice.compare(at + 4, 4, original, at + 4, 4), 0) << "the FAT's second entry was there already";
            twice.replace(at + 4, 4, original, at + 4, 4);
            WriteWhole(image->image, twice);
            const TornRun refused = TornDriverRun(image->image, kNoCut, {}, false);
            EXPECT_EQ(refused.error, kVolumeUsedText);
            EXPECT_TRUE(ReadWholeFile(image->image) == twice) << "a refusal wrote";
        }
        std::printf("[ torn commit%s ] writes %llu to %llu torn, %d finished by a second run\n",
                    keepUndo ? ", --keep-undo" : "", static_cast<unsigned long long>(full.markWrite + 1),
                    static_cast<unsigned long long>(full.writes), finished);
        EXPECT_GT(finished, 4);
    }
}

}  // namespace
