// What quorvex-cli does with a TARGET it cannot or must not write: no volume at all, a
// read-only one, one another run holds; a dry run that reads a read-only volume; "--".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/cli_run.h"
#include "support/command.h"
#include "support/fat_judge.h"
#include "support/loop_device.h"
#include "support/ntfs_image.h"
#include "support/stand_in_converter.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kQuestionMark = "[y/N]";

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A temporary directory with an empty NTFS volume (mkntfs) and a FAT volume (mkfs.fat).
struct Volumes {
    Volumes()
    {
        ntfs = dir + "/ntfs.img";
        fat = dir + "/fat.img";
        made = RunCommand("truncate -s 40M " + ShellQuote(ntfs) + " && mkntfs -q -F -f " + ShellQuote(ntfs) +
                          " >/dev/null 2>&1 && mkfs.fat -C " + ShellQuote(fat) + " 2048 >/dev/null 2>&1")
                   .status == 0;
    }
    TempDir scratch {"qvx-cli-target"};
    std::string dir = scratch.path, ntfs, fat;
    bool made = false;
};

// A file nobody may write, root included, while the object lives (chattr +i).
class ImmutableFile {
public:
    explicit ImmutableFile(std::string p) : path(std::move(p))
    {
        made = RunCommand("chattr +i " + ShellQuote(path) + " 2>/dev/null").status == 0;
    }
    ~ImmutableFile()
    {
        if (made)
            RunCommand("chattr -i " + ShellQuote(path));
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    std::string path;
    bool made = false;
};

// Another run of the converter, as far as the volume's lock tells: the lock taken on `path`.
class LockHolder {
public:
    LockHolder(const std::string& path, int lock, int openFlags = O_RDONLY) : fd(::open(path.c_str(), openFlags))
    {
        held = fd >= 0 && ::flock(fd, lock | LOCK_NB) == 0;
    }
    ~LockHolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    int fd;
    bool held;
};

TEST(CliTarget, WhatIsNoWritableVolumeIsNamedBeforeAnyQuestion)
{
    Volumes volumes;
    ASSERT_TRUE(volumes.made) << "mkntfs (ntfs-3g) and mkfs.fat (dosfstools) are needed";
    StandInConverter converter({{"x"}, 0});
    const std::string directory = volumes.dir + "/a-directory";
    const std::string fifo = volumes.dir + "/a-pipe";
    const std::string missing = volumes.dir + "/missing.img";
    fs::create_directory(directory);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string target;
        std::string err;
        bool onlyWriting;  // a read-only volume is fine to read: ls and dry runs go on
    };
    std::vector<Case> cases = {
        {directory, "'" + directory + "' is not a volume: it is a directory", false},
        {"/dev/null", "'/dev/null' is not a volume: it is a character device", false},
        {fifo, "'" + fifo + "' is not a volume: it is a special file", false},
        {missing, "cannot open '" + missing + "': No such file or directory", false},
    };
    ImmutableFile immutable(volumes.ntfs);
    if (immutable.made)
        cases.push_back({volumes.ntfs, "no write permission on '" + volumes.ntfs + "'", true});
    std::unique_ptr<LoopDevice> readOnlyLoop;
    if (::geteuid() == 0 && CanMakeLoopDevices()) {
        readOnlyLoop = std::make_unique<LoopDevice>(volumes.fat, true);
        ASSERT_TRUE(readOnlyLoop->Made());
        cases.push_back({readOnlyLoop->path, "no write permission on '" + readOnlyLoop->path + "'", true});
    }
    if (cases.size() < 6)
        std::printf("note: read-only rows need chattr and, as root, losetup; %zu of 6 rows run\n", cases.size());

    const struct {
        const char* command;
        const char* answer;
        bool writes;
    } commands[] = {
        {"convert --yes", "", true}, {"convert", "y\n", true},  {"to-ntfs --yes", "", true},
        {"to-ntfs", "y\n", true},    {"convert --dry-run", "", false}, {"ls", "", false},
    };
    for (const Case& c : cases) {
        for (const auto& command : commands) {
            if (c.onlyWriting && !command.writes)
                continue;
            const std::string args = std::string(command.command) + " " + ShellQuote(c.target);
            CliRun r = Cli(args, command.answer);
            EXPECT_EQ(r.status, 3) << args << ": " << r.err;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << args << ": " << r.err;
            EXPECT_EQ(r.err.find(kQuestionMark), std::string::npos) << args << ": " << r.err;
            EXPECT_EQ(r.out, "") << args;
        }
    }
    EXPECT_FALSE(converter.Ran());
}

TEST(CliTarget, ADryRunReadsAReadOnlyVolumeAndLeavesItAsItWas)
{
    if (!CanMakeNtfsImages())
        GTEST_SKIP() << "needs root, FUSE, mkntfs and ntfs-3g";
    NtfsImage image(40, 4096, "RO");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill("echo kept > a.txt; mkdir d; echo also > d/b.txt"));
    ASSERT_TRUE(image.Unmount());
    const std::string original = Bytes(image.image);

    std::vector<std::string> targets;
    ImmutableFile immutable(image.image);
    if (immutable.made)
        targets.push_back(image.image);
    std::unique_ptr<LoopDevice> readOnlyLoop;
    if (CanMakeLoopDevices()) {
        readOnlyLoop = std::make_unique<LoopDevice>(image.image, true);
        ASSERT_TRUE(readOnlyLoop->Made());
        targets.push_back(readOnlyLoop->path);
    }
    if (targets.empty())
        GTEST_SKIP() << "needs chattr +i on the temporary directory or losetup";
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        CliRun dry = Cli("convert --dry-run " + ShellQuote(target));
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_NE(dry.out.find("Dry run: nothing was written."), std::string::npos) << dry.out;
        EXPECT_NE(dry.out.find("Files:             2\nDirectories:       1\n"), std::string::npos) << dry.out;
        EXPECT_EQ(dry.err.find(kQuestionMark), std::string::npos) << dry.err;
        // The real thing is refused before it asks.
        CliRun convert = Cli("convert " + ShellQuote(target), "y\n");
        EXPECT_EQ(convert.status, 3);
        EXPECT_NE(convert.err.find("no write permission on '" + target + "'"), std::string::npos) << convert.err;
    }
    readOnlyLoop.reset();
    EXPECT_TRUE(Bytes(image.image) == original);
}

TEST(CliTarget, DoubleDashEndsTheOptionsOfEveryVolumeCommand)
{
    Volumes volumes;
    ASSERT_TRUE(volumes.made) << "mkntfs (ntfs-3g) and mkfs.fat (dosfstools) are needed";
    fs::rename(volumes.ntfs, volumes.dir + "/-n.img");
    fs::rename(volumes.fat, volumes.dir + "/--yes");
    const struct {
        const char* args;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {"convert --dry-run -- -n.img", 0, "Dry run: nothing was written.", ""},
        {"ls -- -n.img", 0, "", ""},
        {"to-ntfs --yes -- --yes", 0, "", "Converting FAT to NTFS is successful."},
        // Without "--" they are options, and unknown ones are usage errors.
        {"convert --dry-run -n.img", 2, "", "usage: quorvex-cli convert"},
        {"ls -n.img", 2, "", "usage: quorvex-cli ls"},
        {"to-ntfs --yes --yes", 2, "", "usage: quorvex-cli to-ntfs"},
        // After "--" an option is a TARGET like any other, and only one is taken.
        {"convert -- --dry-run", 3, "", "cannot open '--dry-run'"},
        {"convert --dry-run -- -n.img -n.img", 2, "", "usage: quorvex-cli convert"},
    };
    for (const auto& c : cases) {
        CliRun r = Cli(c.args, "", volumes.dir);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
    }
    // The volume named "--yes" was converted, nothing else.
    EXPECT_EQ(Bytes(volumes.dir + "/--yes").compare(3, 8, "NTFS    "), 0);
}

TEST(CliTarget, AVolumeAnotherRunHoldsIsInUseWithoutAQuestion)
{
    Volumes volumes;
    ASSERT_TRUE(volumes.made) << "mkntfs (ntfs-3g) and mkfs.fat (dosfstools) are needed";
    StandInConverter converter({{"x"}, 0});
    const std::string ntfsBefore = Bytes(volumes.ntfs), fatBefore = Bytes(volumes.fat);
    const struct {
        const char* name;
        std::string volume;
        int lock;
        std::string args;
        std::string answer;
        int status;
    } cases[] = {
        {"a conversion, convert --yes", volumes.ntfs, LOCK_EX, "convert --yes", "", 3},
        {"a conversion, convert asking", volumes.ntfs, LOCK_EX, "convert", "y\n", 3},
        {"a conversion, dry run", volumes.ntfs, LOCK_EX, "convert --dry-run", "", 3},
        {"a conversion, to-ntfs", volumes.fat, LOCK_EX, "to-ntfs --yes", "", 3},
        {"a dry run, convert", volumes.ntfs, LOCK_SH, "convert --yes", "", 3},
        {"a dry run, to-ntfs", volumes.fat, LOCK_SH, "to-ntfs --yes", "", 3},
        {"a dry run, dry run", volumes.ntfs, LOCK_SH, "convert --dry-run", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockHolder other(c.volume, c.lock);
        ASSERT_TRUE(other.held);
        CliRun r = Cli(c.args + " " + ShellQuote(c.volume), c.answer);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.find(kQuestionMark), std::string::npos) << r.err;
        if (c.status == 3) {
            EXPECT_NE(r.err.find("the volume '" + c.volume + "' is in use by another conversion"), std::string::npos)
                << r.err;
        }
    }
    EXPECT_FALSE(converter.Ran());
    EXPECT_TRUE(Bytes(volumes.ntfs) == ntfsBefore);
    EXPECT_TRUE(Bytes(volumes.fat) == fatBefore);

    // A block device: another run holds it with O_EXCL and the lock; a program that holds it
    // with O_EXCL alone still gets the question.
    if (::geteuid() != 0 || !CanMakeLoopDevices())
        return;
    LoopDevice loop(volumes.ntfs);
    ASSERT_TRUE(loop.Made());
    {
        LockHolder other(loop.path, LOCK_EX, O_RDONLY | O_EXCL);
        ASSERT_TRUE(other.held);
        CliRun r = Cli("convert " + ShellQuote(loop.path), "y\n");
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("the volume '" + loop.path + "' is in use by another conversion"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find(kQuestionMark), std::string::npos) << r.err;
        // Its image is in use as well.
        r = Cli("convert --yes " + ShellQuote(volumes.ntfs));
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("is in use by another conversion"), std::string::npos) << r.err;
    }
    {
        int exclusive = ::open(loop.path.c_str(), O_RDONLY | O_EXCL);
        ASSERT_GE(exclusive, 0);
        CliRun r = Cli("convert " + ShellQuote(loop.path), "n\n");
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("Some programs is running on the volume"), std::string::npos) << r.err;
        ::close(exclusive);
    }
    EXPECT_TRUE(Bytes(volumes.ntfs) == ntfsBefore);
}

// A disk of 100 MiB: partition 1 from sector 2048 holds a 40 MiB NTFS volume (81920 sectors)
// (with one file, when asked), partition 2 follows it; sfdisk makes a sound table, then one entry is changed
// as a damaged or hand-edited table would have it.
class PartitionedDisk {
public:
    static constexpr std::uint64_t kFirst = 2048, kNtfsSectors = 81920, kSecond = kFirst + kNtfsSectors;

    // With `file`, the volume holds "a.txt" (written through ntfs-3g, which costs a mount).
    explicit PartitionedDisk(bool file) : ntfs(40, 4096, "PART")
    {
        if (!ntfs.Made() || (file && !(ntfs.Mount() && ntfs.Fill("echo kept > a.txt") && ntfs.Unmount())))
            return;
        path = ntfs.dir + "/disk.img";
        made = RunCommand("truncate -s 100M " + ShellQuote(path) + " && printf 'label: dos\\nstart=2048, size=81920, "
                          "type=7\\nstart=83968, type=83\\n' | sfdisk -q " + ShellQuote(path) + " >/dev/null 2>&1 && "
                          "dd if=" + ShellQuote(ntfs.image) + " of=" + ShellQuote(path) +
                          " bs=1M seek=1 conv=notrunc status=none")
                   .status == 0;
    }
    // The whole disk, in one read (a disk is too large to take a byte at a time).
    std::string Bytes() const
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }
    // Entry `index` (0-based) of the MBR gets `sectors` as its size.
    bool SetSize(int index, std::uint32_t sectors)
    {
        unsigned char le[4] = {static_cast<unsigned char>(sectors), static_cast<unsigned char>(sectors >> 8),
                               static_cast<unsigned char>(sectors >> 16), static_cast<unsigned char>(sectors >> 24)};
        int fd = ::open(path.c_str(), O_WRONLY);
        bool ok = fd >= 0 && ::pwrite(fd, le, 4, 446 + 16 * index + 12) == 4;
        return fd >= 0 && ::close(fd) == 0 && ok;
    }

    NtfsImage ntfs;
    std::string path;
    bool made = false;
};

// A conversion that holds its volume: quorvex-cli waiting at its question, which it asks with
// the volume taken; closing its input answers no.
class WaitingRun {
public:
    explicit WaitingRun(const std::string& args, const std::string& dir) : errPath(dir + "/waiting.err")
    {
        // What an earlier run said must not pass for this one's question.
        ::unlink(errPath.c_str());
        int in[2];
        if (::pipe(in) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            ::dup2(err, 1);
            ::close(in[1]);
            ::execl("/bin/sh", "sh", "-c", (kCli + " " + args).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        input = in[1];
        for (int i = 0; i < 600 && !Asking() && !Ended(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~WaitingRun() { Stop(); }
    WaitingRun(const WaitingRun&) = delete;
    WaitingRun& operator=(const WaitingRun&) = delete;

    bool Asking() const { return Bytes(errPath).find(kQuestionMark) != std::string::npos; }
    // The exit status once it was told no.
    int Stop()
    {
        if (input >= 0)
            ::close(input);
        input = -1;
        if (pid > 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid = -1;
        }
        return exitStatus;
    }

private:
    bool Ended()
    {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid)
            return false;
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid = -1;
        return true;
    }
    std::string errPath;
    pid_t pid = -1;
    int input = -1;
    int exitStatus = -1;
};

// One volume, one run, whatever names it: two loop devices over one image, a loop device and
// its image, a partition and its whole disk. The second run is in use at once, in either order,
// and nothing is written.
TEST(CliTarget, TheSameBytesUnderAnotherNameAreInUse)
{
    if (::geteuid() != 0 || !CanMakeNtfsImages() || !CanMakeLoopDevices() || !HasProgram("sfdisk"))
        GTEST_SKIP() << "needs root, mkntfs, ntfs-3g, losetup and sfdisk";
    Volumes volumes;
    ASSERT_TRUE(volumes.made);
    PartitionedDisk disk(false);
    ASSERT_TRUE(disk.made);
    LoopDevice first(volumes.ntfs), second(volumes.ntfs), diskLoop(disk.path);
    ASSERT_TRUE(first.Made() && second.Made() && diskLoop.Made());
    const std::string ntfsBefore = Bytes(volumes.ntfs), diskBefore = disk.Bytes();
    const std::string image = ShellQuote(volumes.ntfs), whole = ShellQuote(disk.path);
    const struct {
        std::string holds, then;
    } cases[] = {
        {ShellQuote(first.path), ShellQuote(second.path)},
        {ShellQuote(second.path), ShellQuote(first.path)},
        {image, ShellQuote(first.path)},
        {ShellQuote(first.path), image},
        {"--partition 1 " + whole, whole},
        {"--partition 1 " + ShellQuote(diskLoop.path), "--partition 1 " + whole},
        {"--partition 1 " + whole, ShellQuote(diskLoop.path)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holds + " held, then " + c.then);
        WaitingRun holder("convert " + c.holds, volumes.dir);
        ASSERT_TRUE(holder.Asking()) << "the first run did not come to its question";
        const CliRun r = Cli("convert --yes " + c.then);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("is in use by another conversion; try again when it has finished."), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find(kQuestionMark), std::string::npos) << r.err;
        EXPECT_EQ(holder.Stop(), 1);
    }
    EXPECT_TRUE(Bytes(volumes.ntfs) == ntfsBefore);
    EXPECT_TRUE(disk.Bytes() == diskBefore);
}

// A partition entry that overlaps another, or runs past the disk, gives no size to trust: every
// command that would write is refused before it asks or writes anything.
TEST(CliTarget, APartitionEntryThatOverlapsAnotherOrLeavesTheDiskIsRefused)
{
    if (!CanMakeNtfsImages() || !HasProgram("sfdisk"))
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g and sfdisk";
    PartitionedDisk disk(false);
    ASSERT_TRUE(disk.made);
    const struct {
        int entry;
        std::uint32_t sectors;
        int partition;
        std::string err;
    } cases[] = {
        {0, 100000, 1, "Partition 1 of '" + disk.path + "' overlaps partition 2"},
        {1, 200000, 2, "Partition 2 of '" + disk.path + "' runs past the end of the disk"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(disk.SetSize(c.entry, c.sectors));
        const std::string original = disk.Bytes();
        for (const char* command : {"convert --yes", "convert --dry-run", "undo --yes", "drop-undo --yes"}) {
            const std::string args = std::string(command) + " --partition " + std::to_string(c.partition) + " " +
                                     ShellQuote(disk.path);
            CliRun r = Cli(args);
            EXPECT_EQ(r.status, 1) << args << ": " << r.err;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << args << ": " << r.err;
            EXPECT_EQ(r.err.find(kQuestionMark), std::string::npos) << args << ": " << r.err;
        }
        EXPECT_TRUE(disk.Bytes() == original) << "the disk was written";
    }
}

// A partition entry larger than the NTFS volume in it: FAT32 covers only the volume's own
// sectors, so what lies behind them (here, bytes of another file system) stays as it was.
TEST(CliTarget, FatCoversOnlyTheNtfsVolumesOwnSectors)
{
    if (!CanMakeNtfsImages() || !HasProgram("sfdisk") || !CanJudgeFat())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, sfdisk, dosfstools and mtools";
    PartitionedDisk disk(true);
    ASSERT_TRUE(disk.made);
    // One entry over both: the second one's sectors hold a pattern that must survive.
    ASSERT_TRUE(disk.SetSize(1, 0));
    ASSERT_EQ(RunCommand("printf '\\0\\0\\0\\0' | dd of=" + ShellQuote(disk.path) +
                         " bs=1 seek=$((446 + 16 + 4)) conv=notrunc status=none && "
                         "yes 'another file system' | head -c 10485760 | dd of=" + ShellQuote(disk.path) +
                         " bs=512 seek=" + std::to_string(PartitionedDisk::kSecond) + " conv=notrunc status=none")
                  .status,
              0);
    ASSERT_TRUE(disk.SetSize(0, 120000));
    const std::string before = disk.Bytes();

    CliRun r = Cli("convert --yes --partition 1 " + ShellQuote(disk.path));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string after = disk.Bytes();
    // The FAT32 boot record's count of sectors (at 0x20) stays inside the NTFS volume.
    std::uint64_t fatSectors = 0;
    for (int i = 3; i >= 0; --i)
        fatSectors = fatSectors << 8 | static_cast<unsigned char>(after[PartitionedDisk::kFirst * 512 + 0x20 + i]);
    EXPECT_GT(fatSectors, 0u);
    EXPECT_LE(fatSectors, PartitionedDisk::kNtfsSectors);
    const std::size_t end = PartitionedDisk::kSecond * 512;
    EXPECT_TRUE(after.compare(end, std::string::npos, before, end, std::string::npos) == 0)
        << "sectors past the NTFS volume were written";
    const std::string volume = disk.ntfs.dir + "/partition.img";
    ASSERT_EQ(RunCommand("dd if=" + ShellQuote(disk.path) + " of=" + ShellQuote(volume) + " bs=512 skip=2048 count=" +
                         std::to_string(PartitionedDisk::kNtfsSectors) + " status=none")
                  .status,
              0);
    EXPECT_EQ(FsckProblems(volume), "");
    EXPECT_EQ(FatFile(volume, "/a.txt"), "kept\n");
}

}  // namespace
