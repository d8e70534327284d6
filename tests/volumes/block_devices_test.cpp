// Which /sys/class/block entries can hold a volume, on hand-made sysfs trees, and which
// volumes each direction offers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "volumes/block_devices.h"
#include "volumes/probe.h"
#include "volumes/volume_info.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary directory in place of /sys/class/block, filled with small
// attribute files by the helpers.
class FakeSysfs : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. With an empty root, "sda/size" would
    // otherwise be written relative to the working directory.
    void SetUp() override
    {
        ASSERT_FALSE(scratch.path.empty());
    }

    // The newline is always added, so an empty text gives a file holding one line break, not an
    // empty file. The temporary stream closes at the end of its statement, so the content is on
    // disk before anything is listed.
    void Write(const std::string& relative, const std::string& text)
    {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text << "\n";
    }
    // Writes no "partition" file, which is what sets a whole disk apart from a partition in these
    // trees.
    void Disk(const std::string& name, const std::string& size = "2048") { Write(name + "/size", size); }
    void Partition(const std::string& disk, const std::string& name, const std::string& size = "1024")
    {
        // Partitions appear under their disk and, as links in the real tree, at the top.
        Write(disk + "/" + name + "/partition", "1");
        Write(disk + "/" + name + "/size", size);
        Write(name + "/partition", "1");
        Write(name + "/size", size);
    }

    TempDir scratch {"quorvex-sysfs"};
    // Initialised from scratch, so it must stay declared after it.
    fs::path root = scratch.path;
};

TEST_F(FakeSysfs, PartitionsWholeDisksAndBackedLoops)
{
    Disk("sda");
    Partition("sda", "sda1");
    Partition("sda", "sda2");
    Disk("sdb");                        // a whole disk without partitions: a volume itself
    Disk("sr0", "0");                   // an empty drive: passed over
    Disk("loop0");
    Write("loop0/loop/backing_file", "/images/a.img");
    Disk("loop1", "0");                 // unused loop device
    Write("loop1/loop/backing_file", "");
    // Numbered 10 to test the order: compared as plain text, loop10 would come before loop3p1, but
    // the expected list has it after.
    Disk("loop10");
    Write("loop10/loop/backing_file", "/images/b.img");
    Disk("loop2");                      // size but no backing file: detached
    Write("loop2/loop/offset", "0");
    Disk("loop3");                      // a loop device with partitions lists the partitions
    Write("loop3/loop/backing_file", "/images/disk.img");
    Partition("loop3", "loop3p1");

    // sda and loop3 are missing because their partitions stand for them, while sdb has none and is
    // listed itself.
    EXPECT_EQ(ListBlockCandidates(root.string()),
              (std::vector<std::string> {"loop0", "loop3p1", "loop10", "sda1", "sda2", "sdb"}));
}

TEST(NaturalLess, DigitRunsCompareByValue)
{
    EXPECT_TRUE(NaturalLess("loop2", "loop10"));
    EXPECT_FALSE(NaturalLess("loop10", "loop2"));
    EXPECT_TRUE(NaturalLess("sda", "sda1"));
    // The letters differ before any digits are reached, so 9 against 1 does not matter.
    EXPECT_TRUE(NaturalLess("sda9", "sdb1"));
    // Equal names must compare false both ways, as a strict ordering for sorting requires.
    EXPECT_FALSE(NaturalLess("sda1", "sda1"));
    EXPECT_TRUE(NaturalLess("nvme0n1p2", "nvme0n1p10"));
}

TEST(FileSystemName, OnlyWhatWeConvert)
{
    // A vfat without a version gets no name, since the version is what tells FAT12, FAT16 and
    // FAT32 apart. "ntfs3" shows that the type must match as a whole, not by its beginning.
    const struct {
        const char* type;
        const char* version;
        const char* name;
    } cases[] = {
        {"ntfs", "", "NTFS"},   {"vfat", "FAT12", "FAT12"}, {"vfat", "FAT16", "FAT16"},
        {"vfat", "FAT32", "FAT32"}, {"msdos", "FAT16", "FAT16"}, {"vfat", "", ""},
        {"exfat", "1.0", "exFAT"}, {"ext4", "1.0", ""},      {"ntfs3", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSystemName(c.type, c.version), c.name) << c.type << " " << c.version;
}

VolumeInfo V(const std::string& path, const std::string& fs, bool system = false)
{
    VolumeInfo v;
    v.path = path;
    v.fileSystem = fs;
    v.systemVolume = system;
    return v;
}

TEST(SelectVolumes, ByDirectionNeverTheSystemVolume)
{
    const std::vector<VolumeInfo> all {V("/dev/a", "NTFS"), V("/dev/b", "FAT12"), V("/dev/c", "FAT16"),
                                       V("/dev/d", "FAT32"), V("/dev/e", "exFAT"), V("/dev/f", "NTFS", true),
                                       V("/dev/g", "FAT32", true), V("/dev/h", "ntfs")};
    auto paths = [](const std::vector<VolumeInfo>& vs) {
        std::vector<std::string> p;
        for (const auto& v : vs)
            p.push_back(v.path);
        return p;
    };
    EXPECT_EQ(paths(SelectVolumes(all, true)), (std::vector<std::string> {"/dev/a"}));
    EXPECT_EQ(paths(SelectVolumes(all, false)), (std::vector<std::string> {"/dev/b", "/dev/c", "/dev/d"}));
    // A FAT32 volume whose conversion to FAT32 waits to be finished is no FAT volume to convert.
    std::vector<VolumeInfo> waiting = all;
    waiting[3].awaitsFinish = true;
    EXPECT_EQ(paths(SelectVolumes(waiting, false)), (std::vector<std::string> {"/dev/b", "/dev/c"}));
    EXPECT_EQ(paths(SelectVolumes(waiting, true)), (std::vector<std::string> {"/dev/a"}));
}

}  // namespace
