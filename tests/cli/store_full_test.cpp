// A loop device whose backing file lives on a tmpfs that is about to run out of room: the
// writes into the file's holes are lost below the page cache. The conversion may fail, but it
// may end in exit 0 only when the FAT32 volume really holds every file.
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/cli_run.h"
#include "support/conversion_support.h"
#include "support/command.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"
#include "support/temp_dir.h"

namespace {

bool CanRun()
{
    return CanMakeNtfsImages() && CanJudgeFat() && HasProgram("losetup");
}

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A tmpfs holding a sparse copy of `image`, shrunk to what the copy uses plus `spare` bytes,
// with a loop device over the copy.
class LoopOnSmallTmpfs {
public:
    LoopOnSmallTmpfs(const std::string& image, std::uint64_t spare)
    {
        if (dir.empty())
            return;
        if (RunCommand("mount -t tmpfs -o size=256M quorvex-test " + ShellQuote(dir)).status != 0)
            return;
        mounted = true;
        copy = dir + "/volume.img";
        if (RunCommand("cp --sparse=always " + ShellQuote(image) + " " + ShellQuote(copy)).status != 0)
            return;
        const std::string used = Trim(RunCommand("df -B1 --output=used " + ShellQuote(dir) + " | tail -1").output);
        const std::uint64_t size = std::stoull(used) + spare;
        if (RunCommand("mount -o remount,size=" + std::to_string(size) + " " + ShellQuote(dir)).status != 0)
            return;
        CommandResult loop = RunCommand("losetup -f --show " + ShellQuote(copy));
        if (loop.status == 0)
            device = Trim(loop.output);
    }
    ~LoopOnSmallTmpfs()
    {
        Detach();
        if (mounted)
            RunCommand("umount " + ShellQuote(dir));
    }
    void Detach()
    {
        if (!device.empty())
            RunCommand("losetup -d " + ShellQuote(device));
        device.clear();
    }

    TempDir scratch {"quorvex-tmpfs"};
    std::string dir = scratch.path, copy, device;
    bool mounted = false;
};

TEST(StoreFull, ExitZeroOnlyWhenTheFatVolumeHoldsEveryFile)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, loop devices, mkntfs, ntfs-3g, dosfstools and mtools";
    NtfsImage image(40, 4096, "FULL");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill(R"(
        mkdir -p docs many
        for i in $(seq 1 300); do echo "note $i" > "many/a note with a long name $i.txt"; done
        head -c 900000 /dev/urandom > docs/big.bin
    )"));
    const auto before = MountedContents(image.mountPoint);
    ASSERT_TRUE(image.Unmount());

    bool sawFailure = false, sawSuccess = false;
    for (std::uint64_t spare : {std::uint64_t {0}, std::uint64_t {64} << 10, std::uint64_t {64} << 20}) {
        SCOPED_TRACE("spare room " + std::to_string(spare));
        LoopOnSmallTmpfs store(image.image, spare);
        ASSERT_FALSE(store.device.empty()) << "no loop device over a tmpfs";
        CliRun run = Cli("convert --yes " + ShellQuote(store.device));
        store.Detach();
        if (run.status == 0) {
            sawSuccess = true;
            EXPECT_EQ(FsckProblems(store.copy), "");
            EXPECT_TRUE(FatContents(store.copy) == before) << "exit 0, but the FAT volume does not hold every file";
        } else {
            sawFailure = true;
            EXPECT_EQ(run.status, 1) << run.err;
            // Either the device said so, or the read-back before the commit found the writes it
            // dropped without a word.
            EXPECT_TRUE(run.err.find("error") != std::string::npos ||
                        run.err.find("does not read back as it was written") != std::string::npos)
                << "neither the device's error nor the read-back is named: " << run.err;
        }
    }
    EXPECT_TRUE(sawFailure) << "the store never ran out of room: the test shows nothing";
    EXPECT_TRUE(sawSuccess) << "not even a store with room to spare converted";
}

}  // namespace
