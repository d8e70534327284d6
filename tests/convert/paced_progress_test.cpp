// Whether the bar tells the truth: a device double keeps a simulated clock (every byte read or
// written costs the same time, a flush a fixed time), and the bar's fraction at each report
// must stay near the fraction of that clock's time gone by, whatever the volume's work is
// made of. No wall time is measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include "support/conversion_support.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

// One byte moved is one tick; a flush costs as much as a mebibyte moved.
constexpr std::uint64_t kFlushTicks = std::uint64_t {1} << 20;

class PacedDevice : public CVolumeDevice {
public:
    explicit PacedDevice(const VolumeHandle& handle) : CVolumeDevice(handle) {}

    bool ReadSectors(void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        Tick(IoKind::kRead, count * kSectorSize);
        return CVolumeDevice::ReadSectors(buffer, sector, count);
    }
    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        Tick(IoKind::kWrite, count * kSectorSize);
        return CVolumeDevice::WriteSectors(buffer, sector, count);
    }
    bool ReadBackSectors(void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        Tick(IoKind::kReadBack, count * kSectorSize);
        return CVolumeDevice::ReadBackSectors(buffer, sector, count);
    }
    // FlushReporting runs it on a thread of its own while the bar is told it still goes.
    bool Flush() override
    {
        Tick(IoKind::kFlush, kFlushTicks);
        return CVolumeDevice::Flush();
    }

    // The bar measures the run by this clock: all of its time is the device's.
    double Now() const override { return static_cast<double>(clock.load()); }
    double IoSeconds(IoKind kind) const override { return static_cast<double>(kinds[static_cast<std::size_t>(kind)].load()); }

    std::atomic<std::uint64_t> clock {0};

private:
    // The kind's clock first: the total never runs ahead of the kinds, so no time shows as
    // the memory's.
    void Tick(IoKind kind, std::uint64_t ticks)
    {
        kinds[static_cast<std::size_t>(kind)] += ticks;
        clock += ticks;
    }

    std::array<std::atomic<std::uint64_t>, kIoKindCount> kinds {};
};

struct Reading {
    double fraction;
    std::uint64_t ticks;
    std::string text;
};

class ClockedBar : public IProgressInfor {
public:
    explicit ClockedBar(const PacedDevice& device_) : device(device_) {}
    void SetFraction(float f) override { readings.push_back({f, device.clock.load(), text}); }
    void SetText(const std::string& t) override { text = t; }

    const PacedDevice& device;
    std::vector<Reading> readings;
    std::string text;
};

struct PacedVolume {
    const char* name;
    std::uint64_t sizeMiB;
    const char* fill;
    // Where the time goes, for the message: the step the most of it went to.
    const char* busiest;
};

class PacedProgress : public ::testing::TestWithParam<PacedVolume> {};

TEST_P(PacedProgress, TheBarFollowsTheTimeTheDeviceTakes)
{
    if (!CanMakeNtfsImages() || !CanJudgeFat())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    const PacedVolume& v = GetParam();
    NtfsImage image(v.sizeMiB, 4096);
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill(v.fill));
    ASSERT_TRUE(image.Unmount());

    VolumeHandle handle = LockVolume(image.image, std::nullopt, [](const std::string&) { return false; });
    ASSERT_TRUE(handle.IsOpen());
    std::optional<SimpleException> failure;
    PacedDevice device(handle);
    ClockedBar bar(device);
    try {
        ConvertNtfsToFat32(device, handle, &bar, {});
    } catch (const SimpleException& e) {
        failure = e;
    }
    ReleaseVolume(handle);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(FsckProblems(image.image), "");

    const double total = static_cast<double>(device.clock.load());
    ASSERT_GT(total, 0);
    ASSERT_FALSE(bar.readings.empty());
    EXPECT_EQ(bar.readings.back().fraction, 1.0);
    // The time each step's text was up, to show where it went.
    std::map<std::string, std::uint64_t> spent;
    for (std::size_t i = 1; i < bar.readings.size(); ++i)
        spent[bar.readings[i - 1].text] += bar.readings[i].ticks - bar.readings[i - 1].ticks;
    const auto busiest = std::max_element(spent.begin(), spent.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(busiest->first, v.busiest);
    double worst = 0;
    const Reading* where = nullptr;
    for (const Reading& r : bar.readings) {
        const double off = std::fabs(r.fraction - static_cast<double>(r.ticks) / total);
        if (off > worst) {
            worst = off;
            where = &r;
        }
    }
    std::printf("%s: %.0f ticks, %zu reports, largest gap between bar and time %.3f; steps began at", v.name, total, bar.readings.size(),
                worst);
    for (std::size_t i = 0; i < bar.readings.size(); ++i)
        if (i == 0 || bar.readings[i].text != bar.readings[i - 1].text)
            std::printf(" %.3f (bar %.3f)", static_cast<double>(bar.readings[i].ticks) / total, bar.readings[i].fraction);
    std::printf("\n");
    ASSERT_TRUE(where);
    EXPECT_LE(worst, 0.15) << "the bar showed " << where->fraction << " at "
                           << static_cast<double>(where->ticks) / total << " of the time, during '" << where->text
                           << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, PacedProgress,
    ::testing::Values(
        // A sparse volume of some GiB with a handful of files: writing and reading back both
        // FATs (and the journal of that) is nearly all of the work.
        PacedVolume {"FewFilesLargeFat", 6144, "for i in 1 2 3 4 5; do head -c 200000 /dev/urandom > f$i.bin; done",
                     "Process the Fat Table in the FAT32."},
        // Many empty files on a small volume: reading their records is.
        PacedVolume {"ManySmallFiles", 96,
                     "for d in 1 2 3 4 5; do mkdir d$d; (cd d$d && seq -f 'file%g.txt' 1000 | xargs touch); done",
                     "Initialize NTFS directory struct..."}),
    [](const ::testing::TestParamInfo<PacedVolume>& info) { return std::string(info.param.name); });

}  // namespace
