// A write or a flush that fails is a failed conversion, whichever write it is: before the
// commit nothing more is written and the NTFS volume keeps every file; from the commit on the
// message says the volume is no longer what it was. Never "successful".
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "support/conversion_support.h"
#include "convert/write/commit.h"
#include "support/relocation_support.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

// Fails the write numbered `failWrite` and the flush numbered `failFlush` (1-based; 0 never)
// with EIO, as a device that dies or a store that runs out of room would. Records where the
// commit began: the writes before the first flush.
template <class Device>
class FailingAt : public Device {
public:
    template <class... Args>
    FailingAt(std::uint64_t failWrite, std::uint64_t failFlush, Args&&... args)
        : Device(std::forward<Args>(args)...), failWrite(failWrite), failFlush(failFlush)
    {
    }

    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        if (++writes == failWrite) {
            this->SetLastError(EIO);
            return false;
        }
        if (failWrite != 0 && writes > failWrite)
            ++writesAfterFailure;
        return Device::WriteSectors(buffer, sector, count);
    }
    bool Flush() override
    {
        if (++flushes == 1)
            commitStart = writes;
        if (flushes == failFlush) {
            this->SetLastError(EIO);
            return false;
        }
        return Device::Flush();
    }

    std::uint64_t failWrite, failFlush;
    std::uint64_t writes = 0, flushes = 0, commitStart = 0, writesAfterFailure = 0;
};

bool CanRun()
{
    return CanMakeNtfsImages() && CanJudgeFat();
}

constexpr const char* kFiles = R"(
    mkdir -p docs/deep photos many
    for i in $(seq 1 200); do echo "note $i" > "many/a note with a long name $i.txt"; done
    head -c 1500000 /dev/urandom > photos/big.jpg
    head -c 5000 /dev/urandom > docs/deep/small.bin
    echo tiny > docs/tiny.txt
)";

struct Outcome {
    std::optional<SimpleException> failure;
    std::uint64_t writes = 0, flushes = 0, commitStart = 0, writesAfterFailure = 0;
    ConversionSummary summary;
};

// The whole conversion through the driver, on the image, with one write or flush failing.
Outcome ConvertFailing(const std::string& image, std::uint64_t failWrite, std::uint64_t failFlush)
{
    Outcome o;
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    FailingAt<CVolumeDevice> device(failWrite, failFlush, handle);
    RecordingProgress progress;
    ConversionOptions options;
    options.summary = &o.summary;
    try {
        ConvertNtfsToFat32(device, handle, &progress, options);
    } catch (const SimpleException& e) {
        o.failure = e;
    }
    ReleaseVolume(handle);
    o.writes = device.writes;
    o.flushes = device.flushes;
    o.commitStart = device.commitStart;
    o.writesAfterFailure = device.writesAfterFailure;
    return o;
}

// A few write numbers from every stretch: the first, some before the commit, the commit's
// first and the last.
std::set<std::uint64_t> SampledWrites(std::uint64_t commitStart, std::uint64_t total)
{
    std::set<std::uint64_t> ks {1, commitStart, commitStart + 1, (commitStart + 1 + total) / 2, total};
    for (std::uint64_t k = 1; k < commitStart; k += std::max<std::uint64_t>(1, commitStart / 4))
        ks.insert(k);
    ks.erase(0);
    return ks;
}

TEST(IoFailure, AFailedWriteOrFlushFailsTheConversionAndBeforeTheCommitLeavesNtfsWhole)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    NtfsImage image(40, 4096, "IOERR");
    ASSERT_TRUE(image.Made() && image.Mount() && image.Fill(kFiles));
    const auto before = MountedContents(image.mountPoint);
    ASSERT_TRUE(image.Unmount());
    const std::string original = ReadWholeFile(image.image);
    auto restore = [&] {
        std::ofstream out(image.image, std::ios::binary | std::ios::trunc);
        out.write(original.data(), static_cast<std::streamsize>(original.size()));
    };

    const Outcome full = ConvertFailing(image.image, 0, 0);
    ASSERT_FALSE(full.failure) << full.failure->message;
    ASSERT_TRUE(full.summary.interruptible);
    ASSERT_GT(full.commitStart, 0u);
    ASSERT_GT(full.writes, full.commitStart);
    ASSERT_GE(full.flushes, 3u);
    EXPECT_EQ(FsckProblems(image.image), "");

    struct Case {
        std::uint64_t write, flush;
    };
    std::vector<Case> cases;
    for (std::uint64_t k : SampledWrites(full.commitStart, full.writes))
        cases.push_back({k, 0});
    for (std::uint64_t f = 1; f <= full.flushes; ++f)
        cases.push_back({0, f});
    for (const Case& c : cases) {
        SCOPED_TRACE("failing write " + std::to_string(c.write) + ", flush " + std::to_string(c.flush) + " (commit after write " +
                     std::to_string(full.commitStart) + " of " + std::to_string(full.writes) + ")");
        restore();
        const Outcome o = ConvertFailing(image.image, c.write, c.flush);
        ASSERT_TRUE(o.failure) << "a lost write ended in success";
        EXPECT_EQ(o.writesAfterFailure, 0u) << "writing went on after a failed write";
        const std::string& message = o.failure->message;
        EXPECT_NE(message.find("Input/output error"), std::string::npos) << message;
        const bool beforeCommit = (c.write != 0 && c.write <= full.commitStart) || c.flush == 1;
        // From the commit on, a failure either came while its journal was written (NTFS is
        // still whole), after the journal was marked ready (a second run finishes it), or at
        // the clear of the mark, when FAT32 is complete.
        if (message.find("still the NTFS volume it was") == std::string::npos) {
            EXPECT_FALSE(beforeCommit) << message;
            if (message.find("The FAT32 volume is complete") == std::string::npos) {
                EXPECT_NE(message.find("convert the volume again to finish"), std::string::npos) << message;
                RecordingProgress again;
                auto second = ConvertImage(image.image, again);
                ASSERT_FALSE(second) << second->message;
            }
            EXPECT_EQ(FsckProblems(image.image), "");
            EXPECT_TRUE(FatContents(image.image) == before) << "the finished conversion lost or changed files";
            continue;
        }
        ASSERT_TRUE(image.Mount()) << "ntfs-3g no longer mounts the volume";
        const auto after = MountedContents(image.mountPoint);
        image.Unmount();
        EXPECT_TRUE(after == before) << "NTFS lost or changed files";
    }
}

TEST(IoFailure, ARelocationStopsAtAFailedWriteWithNtfsWhole)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    // 512-byte NTFS clusters under 1 KiB FAT clusters: file data moves before the commit.
    NtfsImage image(66, 512, "IOREL");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill("for i in $(seq 1 40); do head -c $((20000 + i * 512)) /dev/urandom > f$i.bin; done; "
                           "for i in $(seq 1 3 40); do rm f$i.bin; done"));
    ASSERT_TRUE(image.Fill(kFiles));
    const auto before = MountedContents(image.mountPoint);
    ASSERT_TRUE(image.Unmount());
    std::unique_ptr<RecordingDevice> loaded = LoadImage(image.image);
    const std::vector<std::uint8_t> original = loaded->image;
    using Failing = FailingAt<RecordingDevice>;
    auto run = [&](std::uint64_t failWrite, std::uint64_t failFlush, RelocOutcome* outcome) {
        auto device = std::make_unique<Failing>(failWrite, failFlush, original.size() / kSectorSize);
        device->image = original;
        *outcome = ConvertByRelocation(*device, 2, device->GetSectorCount(), false, true);
        return device;
    };

    RelocOutcome full;
    auto whole = run(0, 0, &full);
    ASSERT_EQ(full.error, "");
    ASSERT_TRUE(full.plan && full.plan->interruptible && full.plan->clustersToMove > 0);
    ASSERT_GT(whole->commitStart, 1u);

    for (std::uint64_t k : SampledWrites(whole->commitStart, whole->writes)) {
        if (k > whole->commitStart)
            continue;  // the commit itself is the driver's test above
        SCOPED_TRACE("failing write " + std::to_string(k) + " of " + std::to_string(whole->commitStart));
        RelocOutcome o;
        auto device = run(k, 0, &o);
        EXPECT_FALSE(o.written);
        EXPECT_NE(o.error.find("Input/output error"), std::string::npos) << o.error;
        EXPECT_EQ(device->writesAfterFailure, 0u);
        SaveImage(*device, image.image);
        ASSERT_TRUE(image.Mount()) << "ntfs-3g no longer mounts the volume";
        const auto after = MountedContents(image.mountPoint);
        image.Unmount();
        EXPECT_TRUE(after == before) << "NTFS lost or changed files";
    }
}

// Reads of the volume fail from the first write until the commit's first flush: the file data
// that moves in between cannot be read, the metadata (read before) and the read-back (after)
// can.
class UnreadableWhileMoving : public RecordingDevice {
public:
    using RecordingDevice::RecordingDevice;
    bool ReadSectors(void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        if (moving)
            return false;
        return RecordingDevice::ReadSectors(buffer, sector, count);
    }
    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        if (!committing)
            moving = true;
        return RecordingDevice::WriteSectors(buffer, sector, count);
    }
    bool Flush() override
    {
        committing = true;
        moving = false;
        return RecordingDevice::Flush();
    }
    bool moving = false, committing = false;
};

// Unreadable file data is written as zeros and the run goes on, but each such file is named.
TEST(IoFailure, FilesWithUnreadableDataAreMarkedAndTheRestConverts)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    NtfsImage image(66, 512, "UNREAD");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill("for i in $(seq 1 30); do head -c $((20000 + i * 512)) /dev/urandom > f$i.bin; done; "
                           "for i in $(seq 1 3 30); do rm f$i.bin; done; echo small > s.txt"));
    ASSERT_TRUE(image.Unmount());
    auto device = LoadImage<UnreadableWhileMoving>(image.image);
    CNTFSVolume volume(device.get());
    FileTreeHolder tree(LoadRootDirectory(volume));
    ScanState scan(&volume);
    ScanDirectory(*tree.get()->record, scan, tree.get());
    AssignFatNames(tree.get(), false);
    BootRecord boot {};
    ASSERT_EQ(BuildBootRecord(2, static_cast<std::uint32_t>(device->GetSectorCount()), 63, 255, 512, 0, boot),
              BootLayout::Accepted);
    NullSink sink;
    ASSERT_TRUE(ConvertWithRelocation(boot, device->GetSectorCount(), tree.get(), *device, std::nullopt, &sink,
                                      NtfsGeometry {volume.clusterSize, volume.sectorSize, volume.totalSectors},
                                      nullptr, nullptr));
    std::vector<std::string> damaged;
    ForEachNode(tree.get()->child, [&](FILE_ITEM* node) {
        if (node->zeroFilled)
            damaged.push_back(node->path);
    });
    EXPECT_FALSE(damaged.empty()) << "moved data that could not be read went unnoticed";
    for (const auto& path : damaged)
        EXPECT_NE(path, "/s.txt") << "a file kept in its record read nothing from the device";
    SaveImage(*device, image.image);
    EXPECT_EQ(FsckProblems(image.image), "");
}

}  // namespace

namespace {

// Reads of one sector fail: from the start, or once the first flush has opened the commit.
class UnreadableSector : public CVolumeDevice {
public:
    UnreadableSector(std::uint64_t sector, bool fromCommit, VolumeHandle& handle)
        : CVolumeDevice(handle), sector(sector), fromCommit(fromCommit)
    {
    }
    // Through the cache or past it, the medium cannot give that sector.
    bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override
    {
        return !Fails(first, count) && CVolumeDevice::ReadSectors(buffer, first, count);
    }
    bool ReadBackSectors(void* buffer, std::uint64_t first, std::uint64_t count) override
    {
        return !Fails(first, count) && CVolumeDevice::ReadBackSectors(buffer, first, count);
    }
    bool Flush() override
    {
        committing = true;
        return CVolumeDevice::Flush();
    }
    bool Fails(std::uint64_t first, std::uint64_t count)
    {
        if ((!fromCommit || committing) && first <= sector && sector < first + count) {
            SetLastError(EIO);
            return true;
        }
        return false;
    }
    std::uint64_t sector;
    bool fromCommit, committing = false;
};

}  // namespace

// A sector the journal must read (its mark's place, a boot sector the commit will replace) that
// cannot be read stops the run before the commit, with NTFS whole: never a conversion that
// drops its journal with a log line and ends "successful".
TEST(IoFailure, ASectorTheJournalCannotReadStopsTheRunWithNtfsWhole)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    NtfsImage image(40, 4096, "UNREADJ");
    ASSERT_TRUE(image.Made() && image.Mount() && image.Fill(kFiles));
    const auto before = MountedContents(image.mountPoint);
    ASSERT_TRUE(image.Unmount());
    struct Case {
        std::uint64_t sector;
        bool fromCommit;
    };
    for (const Case c : {Case {15, false}, Case {6, true}}) {
        SCOPED_TRACE(c.sector);
        VolumeHandle handle = LockVolume(image.image, std::nullopt, [](const std::string&) { return false; });
        ASSERT_TRUE(handle.IsOpen());
        UnreadableSector device(c.sector, c.fromCommit, handle);
        RecordingProgress progress;
        ConversionOptions options;
        std::optional<SimpleException> failure;
        bool committed = false;
        try {
            ConvertNtfsToFat32(device, handle, &progress, options);
        } catch (const CommitFailure& e) {
            failure = e, committed = true;
        } catch (const SimpleException& e) {
            failure = e;
        }
        ReleaseVolume(handle);
        ASSERT_TRUE(failure) << "the run ended successful";
        EXPECT_FALSE(committed) << failure->message;
        EXPECT_NE(failure->message.find("Reading sector " + std::to_string(c.sector)), std::string::npos)
            << failure->message;
        ASSERT_TRUE(image.Mount()) << "ntfs-3g no longer mounts the volume";
        const auto after = MountedContents(image.mountPoint);
        image.Unmount();
        EXPECT_TRUE(after == before) << "NTFS lost or changed files";
    }
}
