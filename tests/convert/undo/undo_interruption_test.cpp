// A power cut at any write of an undo loses nothing: a second undo finishes it (a third one
// when the second is cut as well), and the NTFS volume is the one the conversion started from.
// A conversion with --keep-undo cut in its commit and finished by running it again can still
// be undone.
#include <gtest/gtest.h>

#include <algorithm>

#include "convert/undo/undo.h"
#include "support/power_cut.h"
#include "support/torn_writes.h"
#include "support/undo_support.h"

namespace {

using namespace undo_test;
using FileCut = PowerCut<CVolumeDevice>;
constexpr std::uint64_t kNoCut = ~std::uint64_t {0};

// Which part of the write the power cut falls in reaches the medium: none of it, or only its
// first or its second half (a large write goes out in pieces, in an order the disk chooses).
enum class Torn { None, FirstHalf, SecondHalf };

class TornCut : public FileCut {
public:
    TornCut(std::uint64_t cutAt, Torn torn, const VolumeHandle& handle) : FileCut(cutAt, handle), torn(torn) {}
    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        if (writeCount + 1 == cutAt && count > 1 && torn != Torn::None) {
            const std::uint64_t half = count / 2;
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            if (torn == Torn::FirstHalf)
                CVolumeDevice::WriteSectors(bytes, sector, half);
            else
                CVolumeDevice::WriteSectors(bytes + half * kSector, sector + half, count - half);
        }
        return FileCut::WriteSectors(buffer, sector, count);
    }
    Torn torn;
};

struct CutRun {
    std::uint64_t writes = 0;
    std::uint64_t firstFlush = 0;
    std::string error;
    UndoSummary summary;
};

// The undo through the same call the front ends make, the power cut at write `cutAt`.
CutRun UndoRun(const std::string& image, std::uint64_t cutAt, Torn torn = Torn::None)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    CutRun run;
    TornCut device(cutAt, torn, handle);
    RecordingProgress progress;
    UndoOptions options;
    options.summary = &run.summary;
    try {
        UndoConversion(device, handle, &progress, options);
    } catch (const SimpleException& e) {
        run.error = e.message;
    }
    ReleaseVolume(handle);
    run.writes = device.writeCount;
    return run;
}

// The conversion with --keep-undo, the power cut at write `cutAt`.
CutRun ConvertRun(const std::string& image, std::uint64_t cutAt)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    CutRun run;
    FileCut device(cutAt, handle);
    RecordingProgress progress;
    ConversionOptions options;
    options.keepUndo = true;
    try {
        ConvertNtfsToFat32(device, handle, &progress, options);
    } catch (const SimpleException& e) {
        run.error = e.message;
    }
    ReleaseVolume(handle);
    run.writes = device.writeCount;
    run.firstFlush = device.commitStart.value_or(0);
    return run;
}

// Writes 1 to `writes` to cut at: every one of the first and last few, about `spread` more
// spread evenly between them.
std::vector<std::uint64_t> CutPoints(std::uint64_t writes, std::uint64_t spread)
{
    std::vector<std::uint64_t> cuts;
    const std::uint64_t step = std::max<std::uint64_t>(1, writes / std::max<std::uint64_t>(1, spread));
    for (std::uint64_t k = 1; k <= writes; k += (k < 6 || k + 4 > writes) ? 1 : step)
        cuts.push_back(k);
    for (std::uint64_t k = writes > 3 ? writes - 3 : 1; k <= writes; ++k)
        if (std::find(cuts.begin(), cuts.end(), k) == cuts.end())
            cuts.push_back(k);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

struct Cluster {
    friend void PrintTo(const Cluster& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::uint32_t bytes;
    std::uint32_t sizeMiB = 40;
    const char* fill = kMixedFill;
    std::uint32_t grownFromMiB = 0;
};

// Each cut point clean, and about `torn` of them with the write torn either way as well.
std::vector<std::pair<std::uint64_t, Torn>> Cuts(const std::vector<std::uint64_t>& points, std::size_t torn)
{
    std::vector<std::pair<std::uint64_t, Torn>> cuts;
    const std::size_t step = std::max<std::size_t>(1, points.size() / std::max<std::size_t>(1, torn));
    for (std::size_t i = 0; i < points.size(); ++i) {
        cuts.emplace_back(points[i], Torn::None);
        if (i % step == 0 || i + 1 == points.size()) {
            cuts.emplace_back(points[i], Torn::FirstHalf);
            cuts.emplace_back(points[i], Torn::SecondHalf);
        }
    }
    return cuts;
}

class UndoCutAnyWrite : public ::testing::TestWithParam<Cluster> {
    void SetUp() override
    {
        if (!CanJudgeUndo())
            GTEST_SKIP() << kNeeds;
    }
};

TEST_P(UndoCutAnyWrite, ASecondUndoFinishesAndTheVolumeIsTheOriginal)
{
    const Cluster& p = GetParam();
    Converted c = MakeConverted(p.sizeMiB, p.bytes, p.fill, p.grownFromMiB);
    ASSERT_EQ(c.error, "");
    NtfsImage& image = *c.image;

    WriteWhole(image.image, c.kept);
    const CutRun full = UndoRun(image.image, kNoCut);
    ASSERT_EQ(full.error, "");
    ASSERT_GT(full.writes, 2u);
    ASSERT_EQ(RoundTripProblems(c.original, image), "");

    int resumed = 0, runs = 0;
    const std::vector<std::uint64_t> cuts = CutPoints(full.writes, 24);
    for (const auto& [k, torn] : Cuts(cuts, 8)) {
        SCOPED_TRACE("power cut at write " + std::to_string(k) + " of " + std::to_string(full.writes) +
                     (torn == Torn::None ? "" : torn == Torn::FirstHalf ? ", its first half written" : ", its second half written"));
        WriteWhole(image.image, c.kept);
        UndoRun(image.image, k, torn);
        ++runs;
        if (k == full.writes / 2 && torn == Torn::None) {
            // Half way the volume is neither: the command line says an undo waits.
            CliRun dry = Cli("undo --dry-run " + ShellQuote(image.image));
            EXPECT_EQ(dry.status, 0) << dry.err;
            EXPECT_NE(dry.out.find(kUndoWaitingText), std::string::npos) << dry.out;
            CliRun ls = Cli("ls " + ShellQuote(image.image));
            EXPECT_NE(ls.status, 0);
            EXPECT_NE(ls.err.find(kUndoWaitingText), std::string::npos) << ls.err;
        }
        const CutRun second = UndoRun(image.image, kNoCut);
        ASSERT_EQ(second.error, "") << "the second undo did not finish";
        resumed += second.summary.resumes;
        // Every sector NTFS uses after each cut; its files and tree through other tools after
        // every fourth.
        if (runs % 4 == 0)
            EXPECT_EQ(RoundTripProblems(c.original, image), "");
        else
            EXPECT_EQ(UsedSectorsDiffer(c.original, image.image), "");
    }
    EXPECT_EQ(RoundTripProblems(c.original, image), "");
    std::printf("[ %s ] %d cuts at %zu of %llu writes, %d finished as an interrupted undo\n", GetParam().name, runs,
                cuts.size(), static_cast<unsigned long long>(full.writes), resumed);
    EXPECT_GT(resumed, 0);

    // Undone, the volume is NTFS and holds no undo file.
    const std::string undone = ReadWholeFile(image.image);
    CliRun again = Cli("undo --yes " + ShellQuote(image.image));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("holds no undo file"), std::string::npos) << again.err;
    EXPECT_TRUE(ReadWholeFile(image.image) == undone);
}

INSTANTIATE_TEST_SUITE_P(Clusters, UndoCutAnyWrite,
                         ::testing::Values(Cluster {"512-byte clusters", 512}, Cluster {"4 KiB clusters split in eight", 4096},
                                           Cluster {"every file where the FATs go", 512, 256, kEarlyFill, 6}),
                         [](const ::testing::TestParamInfo<Cluster>& info) { return TestName(info.param.name); });

// A write of the undo torn within a sector (the new bytes to some byte and the old after, or
// the old then the new, as a write reported partly done leaves it): a second undo takes it for
// what the cut left and finishes.
struct TornUndo {
    Tear how;
    std::size_t bytes;
    bool reportShort;
};

std::string TornUndoRun(const std::string& image, std::uint64_t tearAt, const TornUndo& tear, std::uint64_t* writes)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    std::string error;
    {
        TornWrites<CVolumeDevice> device(tearAt, tear.how, tear.bytes, tear.reportShort, handle);
        RecordingProgress progress;
        try {
            UndoConversion(device, handle, &progress, UndoOptions {});
        } catch (const SimpleException& e) {
            error = e.message;
        }
        if (writes)
            *writes = device.writes;
    }
    ReleaseVolume(handle);
    return error;
}

class UndoTornWrite : public UndoCutAnyWrite {};

TEST_P(UndoTornWrite, ATornWriteOfTheUndoIsFinishedByASecondUndo)
{
    const Cluster& p = GetParam();
    Converted c = MakeConverted(p.sizeMiB, p.bytes, p.fill, p.grownFromMiB);
    ASSERT_EQ(c.error, "");
    NtfsImage& image = *c.image;
    WriteWhole(image.image, c.kept);
    std::uint64_t writes = 0;
    ASSERT_EQ(TornUndoRun(image.image, kNoCut, {Tear::kRestLands, 0, false}, &writes), "");
    const TornUndo tears[] = {{Tear::kRestLands, 69, false}, {Tear::kRestLands, 511, false},
                              {Tear::kPrefixThenCut, 1, false}, {Tear::kPrefixThenCut, 256, false},
                              {Tear::kPrefixThenCut, 512, true}};
    int finished = 0;
    for (std::uint64_t w = 1; w <= writes; ++w) {
        for (const TornUndo& tear : tears) {
            SCOPED_TRACE("undo write " + std::to_string(w) + " of " + std::to_string(writes) + " torn: " +
                         (tear.how == Tear::kPrefixThenCut ? "new bytes to " : "old bytes to ") +
                         std::to_string(tear.bytes) + (tear.reportShort ? ", reported short" : ""));
            WriteWhole(image.image, c.kept);
            if (TornUndoRun(image.image, w, tear, nullptr).empty()) {
                // Only a write to the scratch can tear unseen: the undo never reads it back.
                ASSERT_EQ(UsedSectorsDiffer(c.original, image.image), "") << "a torn write went unnoticed";
                continue;
            }
            const std::string second = TornUndoRun(image.image, kNoCut, {Tear::kRestLands, 0, false}, nullptr);
            if (w == writes && second == kNoUndoFileText) {
                // The mark's clear torn: no mark is left, and the NTFS volume is whole; only
                // sector 15 (boot code NTFS reads only to start a system) keeps the torn mark.
                ASSERT_TRUE(image.Mount());
                EXPECT_TRUE(MountedContents(image.mountPoint) == c.original.files) << "the torn clear lost files";
                ASSERT_TRUE(image.Unmount());
                continue;
            }
            ASSERT_EQ(second, "") << "the second undo did not finish";
            ++finished;
            ASSERT_EQ(UsedSectorsDiffer(c.original, image.image), "");
        }
    }
    EXPECT_EQ(RoundTripProblems(c.original, image), "");
    std::printf("[ %s ] %llu undo writes torn, %d finished by a second undo\n", p.name,
                static_cast<unsigned long long>(writes), finished);
    EXPECT_GT(finished, 4);
}

INSTANTIATE_TEST_SUITE_P(Clusters, UndoTornWrite,
                         ::testing::Values(Cluster {"512-byte clusters", 512}, Cluster {"4 KiB clusters split in eight", 4096}),
                         [](const ::testing::TestParamInfo<Cluster>& info) { return TestName(info.param.name); });

class UndoCutTwice : public ::testing::Test {
    void SetUp() override
    {
        if (!CanJudgeUndo())
            GTEST_SKIP() << kNeeds;
    }
};

TEST_F(UndoCutTwice, AnUndoCutWhileFinishingIsFinishedByAThird)
{
    Converted c = MakeConverted(40, 4096, kMixedFill);
    ASSERT_EQ(c.error, "");
    NtfsImage& image = *c.image;
    WriteWhole(image.image, c.kept);
    const CutRun full = UndoRun(image.image, kNoCut);
    ASSERT_EQ(full.error, "");

    WriteWhole(image.image, c.kept);
    UndoRun(image.image, full.writes / 2);
    const std::string cut = ReadWholeFile(image.image);
    const CutRun second = UndoRun(image.image, kNoCut);
    ASSERT_EQ(second.error, "");
    EXPECT_TRUE(second.summary.resumes);
    for (std::uint64_t k : CutPoints(second.writes, 12)) {
        SCOPED_TRACE("second undo cut at write " + std::to_string(k) + " of " + std::to_string(second.writes));
        WriteWhole(image.image, cut);
        UndoRun(image.image, k);
        const CutRun third = UndoRun(image.image, kNoCut);
        ASSERT_EQ(third.error, "");
        EXPECT_EQ(UsedSectorsDiffer(c.original, image.image), "");
    }
    EXPECT_EQ(RoundTripProblems(c.original, image), "");
}

TEST_F(UndoCutTwice, AConversionCutInItsCommitAndRunAgainCanBeUndone)
{
    NtfsImage image(40, 4096, "UNDO");
    ASSERT_TRUE(image.Made() && image.Mount() && image.Fill(kMixedFill) && image.Unmount());
    const NtfsOriginal original = TakeOriginal(image);

    const CutRun full = ConvertRun(image.image, kNoCut);
    ASSERT_EQ(full.error, "");
    ASSERT_GT(full.firstFlush, 0u);
    ASSERT_GT(full.writes, full.firstFlush + 3);
    // A few writes before the first flush (the undo file, the moved data), every one after it
    // (the journal and the commit).
    std::vector<std::uint64_t> cuts = {1, full.firstFlush / 2};
    for (std::uint64_t k = full.firstFlush - 1; k <= full.writes; ++k)
        cuts.push_back(k);
    for (std::uint64_t k : cuts) {
        SCOPED_TRACE("conversion cut at write " + std::to_string(k) + " of " + std::to_string(full.writes));
        WriteWhole(image.image, original.bytes);
        ConvertRun(image.image, k);
        // Neither an NTFS volume to keep nor a FAT32 one to undo yet: undo writes nothing.
        const std::string cut = ReadWholeFile(image.image);
        CliRun early = Cli("undo --yes " + ShellQuote(image.image));
        EXPECT_EQ(early.status, 1) << early.out;
        EXPECT_TRUE(ReadWholeFile(image.image) == cut) << "undo wrote to a conversion cut short";
        // The user runs the same command again, which finishes the conversion.
        CliRun again = Cli("convert --yes --keep-undo " + ShellQuote(image.image));
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(FsckProblems(image.image), "");
        EXPECT_EQ(FatAttributes(image.image, "/NTFSUNDO.BIN").find('H') != std::string::npos, true);
        CliRun undo = Cli("undo --yes " + ShellQuote(image.image));
        ASSERT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(RoundTripProblems(original, image), "");
    }
}

}  // namespace
