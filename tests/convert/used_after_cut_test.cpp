// A run cut short, then the volume used before anyone runs again: a camera writes a photo to
// the FAT32 the commit had finished, or a user adds and appends files on the NTFS that still
// mounts. Finishing the cut run then would lose what was written since, so `convert` and `undo`
// refuse, write nothing and say that the volume was used (or, when the commit had written
// nothing yet, that its record is out of date); `ls` and both dry runs say the same; and every
// file the use wrote is still there, judged through mtools and ntfs-3g.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <optional>

#include "support/cli_run.h"
#include "support/conversion_support.h"
#include "support/power_cut.h"
#include "convert/undo/undo.h"
#include "convert/write/journal.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"
#include "support/undo_support.h"

namespace {

using Contents = std::map<std::string, std::string>;
constexpr std::uint64_t kNoCut = ~std::uint64_t {0};

// The power cut, noting which write first reached the mark's sector.
class MarkWatch : public PowerCut<CVolumeDevice> {
public:
    using PowerCut<CVolumeDevice>::PowerCut;
    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        const bool written = PowerCut<CVolumeDevice>::WriteSectors(buffer, sector, count);
        if (!markWrite && sector <= kJournalMarkSector && kJournalMarkSector < sector + count)
            markWrite = writeCount;
        return written;
    }
    std::optional<std::uint64_t> markWrite;
};

struct Writes {
    std::uint64_t total = 0;
    std::uint64_t mark = 0;  // the write that put the mark down
    std::string error;
};

// A conversion (or, with `undo`, an undo) as the front ends run it, cut at write `cutAt`.
Writes CutRun(const std::string& image, bool undo, std::uint64_t cutAt)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    MarkWatch device(cutAt, handle);
    RecordingProgress progress;
    Writes writes;
    try {
        if (undo)
            UndoConversion(device, handle, &progress, UndoOptions {});
        else
            ConvertNtfsToFat32(device, handle, &progress, ConversionOptions {});
    } catch (const SimpleException& e) {
        writes.error = e.message;
    }
    ReleaseVolume(handle);
    writes.total = device.writeCount;
    writes.mark = device.markWrite.value_or(0);
    return writes;
}

enum class Cut { BeforeClear, AfterMark, AfterFirstCommitWrite };
enum class Use { Fat32, Ntfs };

struct Case {
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
    const char* name;
    bool windows;  // the 1 GiB volume Windows made, its $MFT far from what the commit writes
    bool undo;     // the undo is cut, not the conversion
    Cut cut;
    Use use;
};

// Small files in a few folders: the mkntfs volume of the rows that do not use Windows'.
constexpr const char* kFill = R"(
    set -e
    mkdir -p docs/deep photos
    for i in $(seq 1 40); do echo "note $i" > "docs/a note with a long name $i.txt"; done
    head -c 300000 /dev/urandom > photos/big.jpg
    head -c 5000 /dev/urandom > docs/deep/small.bin
    echo tiny > docs/tiny.txt
)";

// What the user does after the cut. On FAT32 a camera's folder and photo (mtools); on NTFS a
// new file and folder, and bytes appended to a file that was there (ntfs-3g).
constexpr const char* kNtfsUse = R"(
    set -e
    mkdir later
    head -c 200000 /dev/urandom > later/written.bin
    echo "written after the cut" > note.txt
    f=$(find . -type f -name '*.txt' ! -name note.txt | head -1)
    echo "appended after the cut" >> "$f"
)";

class UsedAfterCut : public ::testing::TestWithParam<Case> {
public:
    void SetUp() override
    {
        if (!undo_test::CanJudgeUndo())
            GTEST_SKIP() << undo_test::kNeeds;
    }

    // The NTFS volume: Windows' partition taken out of its disk, or a small mkntfs one.
    void MakeVolume(const Case& c)
    {
        image = std::make_unique<NtfsImage>(c.windows ? 1 : 40, 4096, "USED");
        if (c.windows) {
            const std::string fixture = std::string(QUORVEX_SOURCE_DIR) + "/tests/fixtures/windows/ntfs-ptrn.raw.gz";
            ASSERT_EQ(RunCommand("gzip -dc " + ShellQuote(fixture) + " | dd of=" + ShellQuote(image->image) +
                                 " bs=512 skip=128 count=2091008 conv=sparse status=none")
                          .status,
                      0);
        } else {
            ASSERT_TRUE(image->Made() && image->Mount());
            ASSERT_TRUE(image->Fill(kFill));
            ASSERT_TRUE(image->Unmount());
        }
    }

    // Uses the volume as the file system it shows now; returns what that file system holds.
    Contents UseVolume(Use use)
    {
        if (use == Use::Fat32) {
            const std::string img = ShellQuote(image->image);
            EXPECT_EQ(RunCommand("head -c 1000000 /dev/urandom > " + ShellQuote(image->dir + "/photo.jpg") + " && " +
                                 MtoolsEnv() + "mmd -i " + img + " ::/DCIM && " + MtoolsEnv() + "mcopy -i " + img + " " +
                                 ShellQuote(image->dir + "/photo.jpg") + " ::/DCIM/PHOTO.JPG")
                          .status,
                      0);
            return FatContents(image->image);
        }
        EXPECT_TRUE(image->Mount()) << "the volume the cut left does not mount as NTFS";
        EXPECT_TRUE(image->Fill(kNtfsUse));
        const Contents contents = MountedContents(image->mountPoint);
        EXPECT_TRUE(image->Unmount());
        return contents;
    }

    std::unique_ptr<NtfsImage> image;
};

TEST_P(UsedAfterCut, NothingFinishesAVolumeUsedSinceTheCutAndWhatTheUseWroteStays)
{
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeVolume(c));
    if (c.undo) {
        const CliRun keep = Cli("convert --yes --keep-undo " + ShellQuote(image->image));
        ASSERT_EQ(keep.status, 0) << keep.err;
    }
    const std::string start = ReadWholeFile(image->image);

    // A whole run tells where its mark and its last write are; then the same run is cut.
    const Writes full = CutRun(image->image, c.undo, kNoCut);
    ASSERT_EQ(full.error, "");
    ASSERT_GT(full.mark, 0u) << "the run put down no mark";
    std::uint64_t cutAt = full.total;  // every write but the mark's clear
    if (c.cut == Cut::AfterMark)
        cutAt = full.mark + 1;
    else if (c.cut == Cut::AfterFirstCommitWrite)
        cutAt = full.mark + 2;
    undo_test::WriteWhole(image->image, start);
    CutRun(image->image, c.undo, cutAt);

    const Contents used = UseVolume(c.use);
    ASSERT_FALSE(HasFailure());
    const std::string afterUse = ReadWholeFile(image->image);
    // Cut before the commit wrote anything, then NTFS used: the record is only out of date, and
    // is said to be; a conversion drops it only when asked to, so `--yes` alone still refuses.
    const bool stale = !c.undo && c.cut == Cut::AfterMark && c.use == Use::Ntfs;
    const char* refusal = c.undo ? kUndoUsedText : stale ? kStaleRecordText : kVolumeUsedText;
    const std::string target = ShellQuote(image->image);
    for (const char* command : {"ls", "convert --dry-run", "undo --dry-run", "convert --yes", "undo --yes"}) {
        SCOPED_TRACE(command);
        const CliRun r = Cli(std::string(command) + " " + target);
        if (stale && std::string(command) == "convert --dry-run") {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(kStaleRecordWarning), std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    }
    // Once for all five: the Windows volume is a gibibyte to read.
    EXPECT_TRUE(ReadWholeFile(image->image) == afterUse) << "a refusal wrote to the volume";
    if (c.use == Use::Fat32) {
        EXPECT_EQ(FsckProblems(image->image), "");
        EXPECT_TRUE(FatContents(image->image) == used) << "FAT32 lost what was written after the cut";
    } else {
        ASSERT_TRUE(image->Mount());
        EXPECT_TRUE(MountedContents(image->mountPoint) == used) << "NTFS lost what was written after the cut";
        EXPECT_TRUE(image->Unmount());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Uses, UsedAfterCut,
    ::testing::Values(Case {"conversion cut before its clear, FAT32 used", false, false, Cut::BeforeClear, Use::Fat32},
                      Case {"conversion cut after its first commit write, Windows NTFS used", true, false,
                            Cut::AfterFirstCommitWrite, Use::Ntfs},
                      Case {"conversion cut after its mark, Windows NTFS used", true, false, Cut::AfterMark, Use::Ntfs},
                      Case {"undo cut before its clear, NTFS used", false, true, Cut::BeforeClear, Use::Ntfs},
                      Case {"undo cut after its mark, FAT32 used", false, true, Cut::AfterMark, Use::Fat32}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

}  // namespace
