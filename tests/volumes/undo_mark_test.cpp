// The "can be undone" mark of a FAT32 volume: only the undo file a conversion left earns it,
// not a file of the user's that happens to bear its name.
#include <gtest/gtest.h>

#include "convert/driver.h"
#include "convert/undo/undo.h"
#include "device/volume_device.h"
#include "support/command.h"
#include "support/ntfs_image.h"
#include "volumes/commit_mark.h"
#include "volumes/undo_mark.h"
#include "convert/write/journal.h"
#include "platform/le.h"
#include <fstream>
#include "support/temp_dir.h"

namespace {

class Quiet : public IProgressInfor {
public:
    void SetFraction(float) override {}
    void SetText(const std::string&) override {}
};

TEST(UndoMark, OnlyAConversionsUndoFileMarksTheVolume)
{
    if (!HasProgram("mkfs.fat") || !HasProgram("mcopy"))
        GTEST_SKIP() << "needs dosfstools and mtools";
    const TempDir scratch("quorvex-mark");
    ASSERT_FALSE(scratch.path.empty());
    const std::string& dir = scratch.path;
    const std::string fat = dir + "/fat32.img", zeros = dir + "/zeros.img";
    // A FAT32 volume whose root holds a file of the user's called NTFSUNDO.BIN.
    ASSERT_EQ(RunCommand("mkfs.fat -C -F 32 " + ShellQuote(fat) + " 65536 >/dev/null && head -c 9000 /dev/urandom > " +
                         ShellQuote(dir + "/NTFSUNDO.BIN") + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + ShellQuote(fat) + " " +
                         ShellQuote(dir + "/NTFSUNDO.BIN") + " ::/NTFSUNDO.BIN && truncate -s 1M " + ShellQuote(zeros))
                  .status,
              0);
    EXPECT_FALSE(FatVolumeCarriesUndo(fat));
    EXPECT_FALSE(FatVolumeCarriesUndo(zeros));
    EXPECT_FALSE(FatVolumeCarriesUndo(dir + "/missing.img"));
}

TEST(UndoMark, AVolumeConvertedWithItsUndoFileIsMarkedUntilTheFileIsDropped)
{
    if (!CanMakeNtfsImages())
        GTEST_SKIP() << "needs root, FUSE, mkntfs and ntfs-3g";
    NtfsImage image(48, 4096, "MARK");
    ASSERT_TRUE(image.Made() && image.Mount() && image.Fill("echo hello > a.txt") && image.Unmount());
    {
        VolumeHandle handle = LockVolume(image.image, std::nullopt, nullptr);
        ASSERT_TRUE(handle.IsOpen());
        Quiet quiet;
        ConversionOptions options;
        options.keepUndo = true;
        EXPECT_NO_THROW(ConvertNtfsToFat32(handle, &quiet, options));
        ReleaseVolume(handle);
    }
    EXPECT_TRUE(FatVolumeCarriesUndo(image.image));
    {
        CVolumeDevice device(image.image);
        ASSERT_TRUE(device.Open());
        EXPECT_GT(DropUndoFile(device), 0u);
    }
    EXPECT_FALSE(FatVolumeCarriesUndo(image.image));
}

}  // namespace

namespace {

// The ready mark of a conversion to FAT32 cut in its last step marks the volume as one to finish;
// a torn mark (its checksum off) or none does not, and neither does a volume it was not written for.
TEST(CommitMark, OnlyAWholeReadyMarkOfThisVolumeAwaitsTheFinish)
{
    if (!HasProgram("mkfs.fat"))
        GTEST_SKIP() << "needs dosfstools";
    const TempDir scratch("quorvex-commit-mark");
    const std::string fat = scratch.path + "/fat32.img";
    ASSERT_EQ(RunCommand("mkfs.fat -C -F 32 " + ShellQuote(fat) + " 40000 >/dev/null").status, 0);
    EXPECT_FALSE(VolumeAwaitsFinish(fat));
    const auto writeMark = [&](std::uint64_t volumeSectors, bool torn) {
        JournalMark mark;
        mark.volumeSectors = volumeSectors;
        mark.firstSector = 900;
        mark.sectors = 4;
        std::array<std::uint8_t, 512> sector {};
        BuildJournalMark(mark, sector);
        if (torn)
            sector[40] ^= 1;
        std::fstream f(fat, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(15 * 512);
        f.write(reinterpret_cast<const char*>(sector.data()), sector.size());
    };
    writeMark(80000, true);
    EXPECT_FALSE(VolumeAwaitsFinish(fat));
    writeMark(70000, false);
    EXPECT_FALSE(VolumeAwaitsFinish(fat)) << "a mark for a shorter volume than its FAT32";
    writeMark(80000, false);
    EXPECT_TRUE(VolumeAwaitsFinish(fat));
    EXPECT_FALSE(VolumeAwaitsFinish(scratch.path + "/missing.img"));
}

}  // namespace
