// A device that drops a write, or cuts one short, and reports it done: whichever write of the
// run it is (moved or copied data, resident data, directories, the undo file, the journal, the
// commit), the run never ends in success unless every file is whole. Before the commit the
// read-back finds it with NTFS still whole; in the commit, the journal finishes it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/conversion_support.h"
#include "support/dropped_writes.h"
#include "support/relocation_support.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

bool CanRun()
{
    return CanMakeNtfsImages() && CanJudgeFat();
}

// Hard links (each gets a copy of its data), files small enough to live in their records,
// folders enough for directory clusters of several kinds.
constexpr const char* kFiles = R"(
    mkdir -p docs/deep photos many links
    for i in $(seq 1 60); do echo "note $i" > "many/a note with a long name $i.txt"; done
    for i in $(seq 1 8); do head -c $((30000 + i * 4096)) /dev/urandom > photos/p$i.jpg; ln photos/p$i.jpg "links/link with a rather long name $i.jpg"; done
    head -c 5000 /dev/urandom > docs/deep/small.bin
    echo tiny > docs/tiny.txt
)";

// Where a run may end: success with every file, or a failure that leaves NTFS whole.
struct Judge {
    NtfsImage& image;
    const std::map<std::string, std::string>& before;

    void Success() const
    {
        EXPECT_EQ(FsckProblems(image.image), "");
        auto after = FatContents(image.image);
        after.erase("/NTFSUNDO.BIN");
        EXPECT_TRUE(after == before) << "a lost write ended in success with files changed";
    }
    void NtfsWhole() const
    {
        ASSERT_TRUE(image.Mount()) << "ntfs-3g no longer mounts the volume";
        const auto after = MountedContents(image.mountPoint);
        image.Unmount();
        EXPECT_TRUE(after == before) << "NTFS lost or changed files";
    }
};

struct Write {
    std::uint64_t sector, count;
};

struct Sample {
    std::uint64_t write;  // 1-based
    Drop how;
};

// The writes to lose, from a full run's `writes` (the commit after the first `commitStart`):
// the first of every stretch of neighbouring writes (so each kind of write is hit: copied data,
// resident data, each directory, the undo file, the journal, its mark, each step of the commit),
// and `spread` more evenly over the run before the commit. The two kinds of loss take turns.
template <class Seen>
std::vector<Sample> SampledWrites(const std::vector<Seen>& writes, std::uint64_t commitStart, std::uint64_t spread)
{
    std::set<std::uint64_t> ks;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (i == 0 || writes[i].sector != writes[i - 1].sector + writes[i - 1].count)
            ks.insert(i + 1);
    }
    for (std::uint64_t k = 1; k <= commitStart; k += std::max<std::uint64_t>(1, commitStart / spread))
        ks.insert(k);
    ks.insert(commitStart);
    std::vector<Sample> samples;
    for (std::uint64_t k : ks)
        samples.push_back({k, samples.size() % 2 ? Drop::kFirstHalf : Drop::kWhole});
    return samples;
}

struct DropRun {
    std::optional<SimpleException> failure;
    std::uint64_t commitStart = 0, dropped = 0;
    std::vector<DroppingWrites<CVolumeDevice>::Seen> writes;
};

// Records where the commit begins: the writes before the first flush.
template <class Device>
class DroppingAndCounting : public DroppingWrites<Device> {
public:
    using DroppingWrites<Device>::DroppingWrites;
    bool Flush() override
    {
        if (!commitStart)
            commitStart = this->writes;
        return DroppingWrites<Device>::Flush();
    }
    std::uint64_t commitStart = 0;
};

DropRun ConvertDropping(const std::string& image, std::set<std::uint64_t> dropped, Drop how)
{
    DropRun run;
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    DroppingAndCounting<CVolumeDevice> device(std::move(dropped), how, handle);
    RecordingProgress progress;
    ConversionOptions options;
    options.keepUndo = true;
    try {
        ConvertNtfsToFat32(device, handle, &progress, options);
    } catch (const SimpleException& e) {
        run.failure = e;
    }
    ReleaseVolume(handle);
    run.writes = device.seen;
    run.commitStart = device.commitStart;
    run.dropped = device.droppedDone;
    return run;
}

TEST(DroppedWrite, ALostWriteAnywhereInTheRunNeverEndsInSuccessWithAFileChanged)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    NtfsImage image(40, 4096, "DROPPED");
    ASSERT_TRUE(image.Made() && image.Mount() && image.Fill(kFiles));
    const auto before = MountedContents(image.mountPoint);
    ASSERT_TRUE(image.Unmount());
    const std::string original = ReadWholeFile(image.image);
    const auto restore = [&] {
        std::ofstream out(image.image, std::ios::binary | std::ios::trunc);
        out.write(original.data(), static_cast<std::streamsize>(original.size()));
    };
    const Judge judge {image, before};

    const DropRun full = ConvertDropping(image.image, {}, Drop::kWhole);
    ASSERT_FALSE(full.failure) << full.failure->message;
    ASSERT_GT(full.commitStart, 8u);
    ASSERT_GT(full.writes.size(), full.commitStart);
    judge.Success();

    std::uint64_t stoppedBeforeCommit = 0;
    for (const Sample& s : SampledWrites(full.writes, full.commitStart, 6)) {
        SCOPED_TRACE("write " + std::to_string(s.write) + (s.how == Drop::kWhole ? " dropped" : " cut short") +
                     " (commit after write " + std::to_string(full.commitStart) + " of " +
                     std::to_string(full.writes.size()) + ")");
        restore();
        const DropRun run = ConvertDropping(image.image, {s.write}, s.how);
        ASSERT_EQ(run.dropped, 1u);
        if (!run.failure) {
            judge.Success();
            continue;
        }
        const std::string& message = run.failure->message;
        EXPECT_NE(message.find("read back as it was written"), std::string::npos) << message;
        // Up to the journal's mark, NTFS is whole.
        if (message.find("still the NTFS volume it was") != std::string::npos) {
            stoppedBeforeCommit += s.write <= full.commitStart ? 1 : 0;
            judge.NtfsWhole();
            continue;
        }
        EXPECT_GT(s.write, full.commitStart) << message;
        // Told to convert again, the user must find every file when the device is sound.
        if (message.find("convert the volume again to finish") != std::string::npos) {
            RecordingProgress again;
            const auto second = ConvertImage(image.image, again);
            ASSERT_FALSE(second) << second->message;
            judge.Success();
        }
    }
    EXPECT_GT(stoppedBeforeCommit, 0u) << "no write lost before the commit was found by its read-back";
}

// Moved data: the cluster grows, so file data moves before the commit.
TEST(DroppedWrite, ALostWriteOfMovedDataStopsTheRunWithNtfsWhole)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    NtfsImage image(66, 512, "DROPMOVE");
    ASSERT_TRUE(image.Made() && image.Mount());
    // An odd number of 512-byte clusters each: every other file starts off the 1 KiB grid.
    ASSERT_TRUE(image.Fill("for i in $(seq 1 30); do head -c $(((2 * i + 41) * 512)) /dev/urandom > f$i.bin; done; "
                           "for i in $(seq 1 3 30); do rm f$i.bin; done; echo small > s.txt"));
    const auto before = MountedContents(image.mountPoint);
    ASSERT_TRUE(image.Unmount());
    const std::vector<std::uint8_t> original = LoadImage(image.image)->image;
    using Device = DroppingAndCounting<RecordingDevice>;
    auto run = [&](std::set<std::uint64_t> dropped, Drop how, RelocOutcome& outcome) {
        auto device = std::make_unique<Device>(std::move(dropped), how, original.size() / kSectorSize);
        device->image = original;
        outcome = ConvertByRelocation(*device, 2, device->GetSectorCount(), false, true);
        return device;
    };

    RelocOutcome full;
    const auto whole = run({}, Drop::kWhole, full);
    ASSERT_EQ(full.error, "");
    ASSERT_TRUE(full.plan && full.plan->interruptible && full.plan->clustersToMove > 0);
    ASSERT_GT(whole->commitStart, 1u);
    const Judge judge {image, before};

    for (const Sample& s : SampledWrites(whole->seen, whole->commitStart, 6)) {
        if (s.write > whole->commitStart)
            continue;  // the commit is the test above
        SCOPED_TRACE("write " + std::to_string(s.write) + (s.how == Drop::kWhole ? " dropped" : " cut short") +
                     " of " + std::to_string(whole->commitStart));
        RelocOutcome o;
        const auto device = run({s.write}, s.how, o);
        ASSERT_EQ(device->droppedDone, 1u);
        SaveImage(*device, image.image);
        if (o.error.empty()) {
            judge.Success();
            continue;
        }
        EXPECT_NE(o.error.find("does not read back as it was written"), std::string::npos) << o.error;
        EXPECT_NE(o.error.find("The device may be failing"), std::string::npos) << o.error;
        judge.NtfsWhole();
    }
}

}  // namespace
