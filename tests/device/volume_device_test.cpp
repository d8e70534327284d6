/*
 * Runs the volume device and the volume locks against real files and loop devices, so that
 * offsets, refusals and lock conflicts come from the kernel and not from a double. The fixture
 * gives each test a directory of its own; a test makes its image there, opens it whole or as a
 * byte range, and checks sector transfers, progress counts or lock results. In the locking tests
 * one process plays both sides: it holds the volume through a descriptor or lock result of its
 * own, then asks for it again. Questions to the user are lambdas, most of which count their calls.
 * Tests that need loop devices skip themselves without root or the tools.
 */
#include "device/volume_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "log/log.h"
#include "support/loop_device.h"

namespace {

namespace fs = std::filesystem;

// One progress call, stamped with the number of the transfer during which it came, so a test can
// check when a report was made as well as its value.
struct Report {
    float fraction;
    int atTransfer;
};

class RecordingSink : public IProgressInfor {
public:
    void SetFraction(float f) override { reports.push_back({f, transfers}); }
    void SetText(const std::string&) override {}
    std::vector<Report> reports;
    // Set by the test and not by the device: the read loop uses it as its own counter, so it
    // already holds the current read's number when SetFraction is called from inside that read.
    int transfers = 0;
};

// A sparse image file in a temporary directory, removed afterwards.
class ImageTest : public ::testing::Test {
protected:
    // Makes only the directory. The image does not exist until MakeImage is called, and the test
    // of a missing volume relies on that. The process id and the test's name keep runs side by
    // side out of each other's files.
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("qvx-dev-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        image = (dir / "volume.img").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    void MakeImage(std::uint64_t bytes)
    {
        // resize_file needs a file that exists, so an empty one is created first. Growing it
        // leaves a hole that reads as zeros, which is why a 6 GiB image costs hardly any disk
        // space where sparse files are supported.
        std::ofstream(image).close();
        fs::resize_file(image, bytes);
    }
    fs::path dir;
    std::string image;
};

// In read mode the total is an estimate that grows by what is read, so the fraction rises more
// slowly than the plain count over the first total would.
TEST_F(ImageTest, ReadModeReportsAboutEveryPercentOfARisingTotal)
{
    MakeImage(4 << 20);
    CVolumeDevice device(image);
    ASSERT_TRUE(device.Open());
    RecordingSink sink;
    device.StartCounting(&sink, 102400, CountMode::kReads);
    std::vector<unsigned char> buffer(8 * kSectorSize);
    for (sink.transfers = 1; sink.transfers <= 300; ++sink.transfers)
        device.ReadSectors(buffer.data(), 0, 8);
    ASSERT_GE(sink.reports.size(), 2u);
    // A report is due once the sectors since the last one reach 1% of the total. After 129 reads,
    // 1032 sectors are still under 1% of 103424; the 130th makes 1040, over 1% of 103432.
    EXPECT_EQ(sink.reports[0].atTransfer, 130);
    // The divisor is the total before this read's own 8 sectors are added: 102400 + 129 * 8 =
    // 103432, not 103440.
    EXPECT_FLOAT_EQ(sink.reports[0].fraction, 1040.0f / 103432.0f);
    // The step has grown with the total: 130 more reads give 1040 sectors, short of 1% of 104472,
    // and the 131st gives 1048, past 1% of 104480. A fixed step of 1024 sectors would have
    // reported sooner.
    EXPECT_EQ(sink.reports[1].atTransfer, 261);
    EXPECT_EQ(device.CountedSectors(), 2400);
    EXPECT_EQ(device.CountingTotal(), 102400 + 2400);
}

TEST_F(ImageTest, WriteModeCountsOnlyWritesAndNoSinkCountsNothing)
{
    MakeImage(1 << 20);
    CVolumeDevice device(image);
    ASSERT_TRUE(device.Open());
    std::vector<unsigned char> buffer(kSectorSize);

    device.ReadSectors(buffer.data(), 0, 1);  // no sink: nothing counted in either mode
    device.WriteSectors(buffer.data(), 0, 1);
    EXPECT_EQ(device.CountedSectors(), 0);

    RecordingSink sink;
    device.StartCounting(&sink, 100, CountMode::kWrites);
    device.ReadSectors(buffer.data(), 0, 1);
    EXPECT_EQ(device.CountedSectors(), 0);
    EXPECT_TRUE(device.WriteSectors(buffer.data(), 0, 1));
    EXPECT_EQ(device.CountedSectors(), 1);
    EXPECT_EQ(device.CountingTotal(), 100);  // a planned total does not grow
    // One sector is exactly 1% of the planned 100, so a single write is enough for a report. The
    // read just before it adds neither to the count nor to the reports.
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_FLOAT_EQ(sink.reports[0].fraction, 0.01f);
}

TEST_F(ImageTest, TransfersAboveFourGibibytesOnASparseImage)
{
    MakeImage(std::uint64_t {6} << 30);
    CVolumeDevice device(image);
    ASSERT_TRUE(device.Open());
    EXPECT_EQ(device.GetSectorCount(), (std::uint64_t {6} << 30) / kSectorSize);
    std::vector<unsigned char> out(2 * kSectorSize), in(2 * kSectorSize);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(i * 7 + 1);
    // Sector 10498105, byte 5375029760. Cut to 32 bits that offset would be 1080062464, still
    // inside the image, so a truncated transfer would succeed and go unnoticed by its return
    // value.
    std::uint64_t sector = ((std::uint64_t {5} << 30) + 12345 * kSectorSize) / kSectorSize;
    ASSERT_TRUE(device.WriteSectors(out.data(), sector, 2));
    ASSERT_TRUE(device.ReadSectors(in.data(), sector, 2));
    EXPECT_EQ(in, out);
    // And it really landed at that byte offset of the file.
    std::ifstream file(image, std::ios::binary);
    // Reading back through the device cannot prove the place, since a write and a read with the
    // same wrong offset would agree. The file is therefore read at the byte offset worked out
    // here.
    file.seekg(static_cast<std::streamoff>(sector * kSectorSize));
    std::vector<unsigned char> raw(out.size());
    file.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    EXPECT_EQ(raw, out);
}

TEST_F(ImageTest, AReadPastTheEndFailsWithAWarningAndCountZeroSucceeds)
{
    MakeImage(64 * kSectorSize);
    fs::path old = fs::current_path();
    // The log is looked for in the test's directory below, so the working directory has to change
    // before anything is logged. It belongs to the whole process and is put back before TearDown
    // removes the directory.
    fs::current_path(dir);
    ResetLogStateForTesting();
    {
        CVolumeDevice device(image);
        ASSERT_TRUE(device.Open());
        std::vector<unsigned char> buffer(4 * kSectorSize);
        EXPECT_TRUE(device.ReadSectors(buffer.data(), 63, 1));
        // Sectors 62 and 63 exist, 64 and 65 do not: a transfer that only partly fits fails as a
        // whole.
        EXPECT_FALSE(device.ReadSectors(buffer.data(), 62, 4));
        EXPECT_FALSE(device.WriteSectors(buffer.data(), 64, 1));
        // A count of zero succeeds and must leave no line in the log.
        EXPECT_TRUE(device.ReadSectors(buffer.data(), 10, 0));
        device.Close();
        EXPECT_FALSE(device.ReadSectors(buffer.data(), 0, 1));  // closed: false, nothing logged
    }
    ResetLogStateForTesting();
    fs::current_path(old);
    std::ifstream log(dir / "DefaultLog.log");
    std::stringstream text;
    text << log.rdbuf();
    // The comparison is exact, so it also proves that the good read, the empty read and the read
    // after Close logged nothing.
    EXPECT_EQ(text.str(), "pread last error 6\r\npwrite last error 6\r\n");  // ENXIO
}

TEST_F(ImageTest, APartitionIsAddressedFromItsOwnFirstSectorAndEndsAtItsEnd)
{
    MakeImage(1 << 20);
    // The range is given in bytes, offset then length, while transfers count sectors from the
    // range's start: sector 0 is byte 65536 of the image.
    CVolumeDevice device(image, VolumeRange {128 * kSectorSize, 256 * kSectorSize});
    ASSERT_TRUE(device.Open());
    EXPECT_EQ(device.GetSectorCount(), 256u);
    std::vector<unsigned char> sector(kSectorSize, 0xA5);
    ASSERT_TRUE(device.WriteSectors(sector.data(), 0, 1));
    // The image has 2048 sectors, so this one exists in the file. It is refused because the
    // partition ends after 256, and writing it would change whatever lies behind the partition.
    EXPECT_FALSE(device.WriteSectors(sector.data(), 256, 1));
    std::ifstream file(image, std::ios::binary);
    file.seekg(128 * kSectorSize);
    EXPECT_EQ(file.get(), 0xA5);
}

TEST_F(ImageTest, AnImageAnotherRunHoldsIsInUseAtOnceWithoutAQuestion)
{
    MakeImage(1 << 20);
    int questions = 0;
    // The comma expression counts the call and then answers yes, so a question asked by mistake
    // shows up in the count even though nothing else would stop the run.
    auto accept = [&](const std::string&) { return ++questions, true; };
    const auto forWriting = [&] { return TryLockVolume(image, std::nullopt, VolumeAccess::kReadWrite, accept, 10); };

    // Another conversion (exclusive) keeps out writers and readers; another dry run (shared)
    // keeps out writers only.
    const struct {
        int lock;
        bool readerGetsIt;
    } holders[] = {{LOCK_EX, false}, {LOCK_SH, true}};
    for (const auto& h : holders) {
        SCOPED_TRACE(h.lock == LOCK_EX ? "exclusive holder" : "shared holder");
        int holder = ::open(image.c_str(), O_RDONLY);
        // flock locks belong to the open file description, not to the process, so this second
        // descriptor conflicts with the code under test just as another program's would.
        ASSERT_EQ(::flock(holder, h.lock | LOCK_NB), 0);
        LockResult writer = forWriting();
        EXPECT_FALSE(writer.handle.IsOpen());
        EXPECT_EQ(writer.failure, LockFailure::kInUse);
        LockResult reader = OpenVolumeReadOnly(image, std::nullopt);
        EXPECT_EQ(reader.handle.IsOpen(), h.readerGetsIt);
        EXPECT_EQ(reader.failure, h.readerGetsIt ? LockFailure::kNone : LockFailure::kInUse);
        // Called whether or not the reader got in. A shared lock left over from the second round
        // would keep the writer below out.
        ReleaseVolume(reader.handle);
        ::close(holder);
    }
    EXPECT_EQ(questions, 0);

    LockResult mine = forWriting();
    ASSERT_TRUE(mine.handle.IsOpen());
    EXPECT_EQ(GetVolumeSectors(mine.handle), (1u << 20) / kSectorSize);
    // While we hold it, nobody else gets it, and nobody is asked.
    EXPECT_EQ(forWriting().failure, LockFailure::kInUse);
    EXPECT_EQ(OpenVolumeReadOnly(image, std::nullopt).failure, LockFailure::kInUse);
    EXPECT_EQ(questions, 0);
    ReleaseVolume(mine.handle);
    EXPECT_FALSE(mine.handle.IsOpen());
    // With the handle closed there is no size to give, and all bits set stands for that. A caller
    // must test for it before using the result as a length.
    EXPECT_EQ(GetVolumeSectors(mine.handle), ~std::uint64_t {0});
}

// Two loop devices over one image are the same bytes: a run on one keeps a run on the other out,
// on the byte ranges it spans (the whole device, or one partition of it), and only a writer
// keeps readers out.
TEST_F(ImageTest, TwoLoopDevicesOverOneImageShareOneLockByRange)
{
    if (::geteuid() != 0 || !CanMakeLoopDevices())
        GTEST_SKIP() << "needs root and losetup";
    MakeImage(8 << 20);
    LoopDevice a(image), b(image);
    ASSERT_TRUE(a.Made() && b.Made());
    // The two ranges cover 1 to 4 MiB and 4 to 7 MiB. They touch at 4 MiB without sharing a byte,
    // so the case that holds one and takes the other also checks that a range's end is exclusive.
    const VolumeRange first {1 << 20, 3 << 20}, second {4 << 20, 3 << 20};
    auto take = [](const std::string& path, std::optional<VolumeRange> range, VolumeAccess access) {
        return TryLockVolume(path, range, access, nullptr, 10);
    };
    // Each row takes `held` first and then asks for `range` through `other`; no range means the
    // whole device. Only two rows expect success: ranges that do not meet, and two readers.
    const struct {
        const char* name;
        std::optional<VolumeRange> held;
        VolumeAccess heldFor;
        std::string other;
        std::optional<VolumeRange> range;
        VolumeAccess access;
        LockFailure expected;
    } cases[] = {
        {"the whole held, the whole", std::nullopt, VolumeAccess::kReadWrite, b.path, std::nullopt, VolumeAccess::kReadWrite, LockFailure::kInUse},
        {"the whole held, a partition", std::nullopt, VolumeAccess::kReadWrite, b.path, first, VolumeAccess::kReadWrite, LockFailure::kInUse},
        {"a partition held, the whole", first, VolumeAccess::kReadWrite, b.path, std::nullopt, VolumeAccess::kReadWrite, LockFailure::kInUse},
        {"a partition held, it on the image", first, VolumeAccess::kReadWrite, image, first, VolumeAccess::kReadWrite, LockFailure::kInUse},
        {"a partition held, the other", first, VolumeAccess::kReadWrite, b.path, second, VolumeAccess::kReadWrite, LockFailure::kNone},
        {"a partition held, a read of it", first, VolumeAccess::kReadWrite, b.path, first, VolumeAccess::kReadOnly, LockFailure::kInUse},
        {"a read held, a read", std::nullopt, VolumeAccess::kReadOnly, b.path, std::nullopt, VolumeAccess::kReadOnly, LockFailure::kNone},
        {"a read held, a write", std::nullopt, VolumeAccess::kReadOnly, b.path, std::nullopt, VolumeAccess::kReadWrite, LockFailure::kInUse},
    };
    for (const auto& c : cases) {
        for (const bool swapped : {false, true}) {
            // Either device first: the lock is on the image, not on the name.
            const std::string& holderPath = swapped ? b.path : a.path;
            // With the holder moved to b, a row that names b has to ask through a, or both sides
            // would use the same device. The row that names the image itself keeps it in both
            // rounds.
            const std::string other = c.other == b.path && swapped ? a.path : c.other;
            SCOPED_TRACE(std::string(c.name) + (swapped ? ", the other device first" : ""));
            LockResult held = take(holderPath, c.held, c.heldFor);
            ASSERT_TRUE(held.handle.IsOpen());
            LockResult second_ = take(other, c.range, c.access);
            EXPECT_EQ(second_.failure, c.expected);
            EXPECT_EQ(second_.handle.IsOpen(), c.expected == LockFailure::kNone);
            ReleaseVolume(second_.handle);
            // Both locks go before the next round, which takes the same bytes again and would
            // otherwise be refused by this one's leftovers.
            ReleaseVolume(held.handle);
        }
    }
    // Let go, it is free again.
    LockResult again = take(b.path, std::nullopt, VolumeAccess::kReadWrite);
    EXPECT_TRUE(again.handle.IsOpen());
    ReleaseVolume(again.handle);
}

TEST_F(ImageTest, AVolumeThatCannotBeOpenedFailsWithItsReasonAndNoQuestion)
{
    int questions = 0;
    auto accept = [&](const std::string&) { return ++questions, true; };
    LockResult missing = TryLockVolume(image, std::nullopt, VolumeAccess::kReadWrite, accept, 10);
    EXPECT_EQ(missing.failure, LockFailure::kOpenFailed);
    // The system's own error number is handed on beside the failure kind, so the caller can name
    // the reason. No question is asked, since unmounting cannot bring back a missing file.
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(questions, 0);
}

// Runs a command through the shell and is true only for exit status 0. The output is read to its
// end before pclose, so a command that prints a lot is not stopped by a full or closed pipe.
bool Shell(const std::string& command, std::string* out = nullptr)
{
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return false;
    char buf[256];
    std::string text;
    while (std::fgets(buf, sizeof buf, p))
        text += buf;
    if (out)
        *out = text;
    return ::pclose(p) == 0;
}

TEST_F(ImageTest, LockVolumeOnAMountedLoopDeviceFailsUntilItIsUnmounted)
{
    if (::geteuid() != 0 || !Shell("command -v mkntfs && command -v ntfs-3g && command -v losetup"))
        GTEST_SKIP() << "needs root, mkntfs, ntfs-3g and losetup";
    MakeImage(16 << 20);
    ASSERT_TRUE(Shell("mkntfs -F -Q -q " + image));
    LoopDevice device(image);
    ASSERT_TRUE(device.Made());
    const std::string& loop = device.path;
    fs::path mnt = dir / "mnt";
    fs::create_directories(mnt);
    ASSERT_TRUE(Shell("ntfs-3g " + loop + " " + mnt.string()));

    int questions = 0;
    auto decline = [&](const std::string&) { return ++questions, false; };
    EXPECT_FALSE(LockVolume(loop, std::nullopt, decline, 10).IsOpen());
    // One refusal ends the matter: the user is not asked again on a further attempt.
    EXPECT_EQ(questions, 1);
    // The image behind the mounted loop device is busy too.
    EXPECT_FALSE(LockVolume(image, std::nullopt, decline, 10).IsOpen());

    // Yes: the forced unmount frees it and a later attempt succeeds.
    auto accept = [&](const std::string&) { return true; };
    VolumeHandle h = LockVolume(loop, std::nullopt, accept, 800);
    EXPECT_TRUE(h.IsOpen());
    ReleaseVolume(h);

    // Held by a program that is no converter run: asked once, then three attempts that
    // unmounting cannot help. Once the holder takes the converter lock too, it is in use.
    int holder = ::open(loop.c_str(), O_RDONLY | O_EXCL);
    // On a block device O_EXCL without O_CREAT claims it, and the open fails with EBUSY while a
    // mounted file system has it. Success here thus also shows that the forced unmount took effect
    // and the lock was let go.
    ASSERT_GE(holder, 0);
    // The refusals above have already counted; from here on the count covers only the held device.
    questions = 0;
    auto acceptCounted = [&](const std::string&) { return ++questions, true; };
    LockResult busy = TryLockVolume(loop, std::nullopt, VolumeAccess::kReadWrite, acceptCounted, 10);
    EXPECT_FALSE(busy.handle.IsOpen());
    EXPECT_EQ(busy.failure, LockFailure::kBusy);
    EXPECT_EQ(questions, 1);
    // A read-only open takes no question function, yet tells the same two cases apart: busy for a
    // foreign holder, in use for another converter run.
    EXPECT_EQ(OpenVolumeReadOnly(loop, std::nullopt).failure, LockFailure::kBusy);
    // The same descriptor now carries the lock that marks a converter run. Nothing else about the
    // holder changes, so the move from busy to in use comes from this lock alone.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(TryLockVolume(loop, std::nullopt, VolumeAccess::kReadWrite, acceptCounted, 10).failure,
              LockFailure::kInUse);
    // The image behind the held loop device as well.
    EXPECT_EQ(TryLockVolume(image, std::nullopt, VolumeAccess::kReadWrite, acceptCounted, 10).failure,
              LockFailure::kInUse);
    // Still the one question from the busy attempt: a volume in use by another run is refused
    // without asking, because unmounting would not free it.
    EXPECT_EQ(questions, 1);
    ::close(holder);
    // The result is ignored, as the mount is normally gone by now. The call matters if it is not:
    // TearDown would otherwise delete its way into the mounted volume.
    Shell("umount " + mnt.string());
}

}  // namespace
