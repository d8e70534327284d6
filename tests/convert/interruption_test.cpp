// What an interruption leaves: a device that "loses power" after a chosen write drops every
// write from then on. Before the commit the NTFS volume must stay whole, every file readable.
#include <gtest/gtest.h>

#include "support/conversion_support.h"
#include "support/power_cut.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

using PowerCutDevice = PowerCut<CVolumeDevice>;

struct CutResult {
    std::uint64_t writes;
    std::uint64_t commitStart;
    ConversionSummary summary;
};

CutResult ConvertWithCut(const std::string& image, std::uint64_t cutAt)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    PowerCutDevice device(cutAt, handle);
    RecordingProgress progress;
    CutResult result {};
    ConversionOptions options;
    options.summary = &result.summary;
    try {
        ConvertNtfsToFat32(device, handle, &progress, options);
    } catch (const SimpleException&) {
        // A cut makes the read-back fail; what is left on the volume is what counts.
    }
    ReleaseVolume(handle);
    result.writes = device.writeCount;
    result.commitStart = device.commitStart.value_or(0);
    return result;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool CanRun()
{
    return CanMakeNtfsImages() && CanJudgeFat();
}

TEST(Interruption, UntilTheCommitTheNtfsVolumeStaysWholeWhereverThePowerGoes)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    NtfsImage image(48, 4096, "CUT");
    ASSERT_TRUE(image.Made() && image.Mount());
    // Holes all over the volume first, so that NTFS puts its own new records (index blocks,
    // the growing MFT) among free clusters a careless conversion would write to.
    ASSERT_TRUE(image.Fill(R"(
        mkdir hole
        n=0
        while head -c 300000 /dev/urandom > hole/$n.bin 2>/dev/null; do n=$((n+1)); done
        rm -f hole/$n.bin
        i=0; while [ $i -lt $n ]; do rm hole/$i.bin; i=$((i+2)); done
        set -e
        mkdir -p docs/deep photos many
        for i in $(seq 1 300); do echo "note $i" > "many/a note with a long name $i.txt"; done
        head -c 1500000 /dev/urandom > photos/big.jpg
        head -c 5000 /dev/urandom > docs/deep/small.bin
        echo tiny > docs/tiny.txt
        ln photos/big.jpg docs/same.jpg
    )"));
    auto before = MountedContents(image.mountPoint);
    ASSERT_TRUE(image.Unmount());
    const std::string original = ReadWholeFile(image.image);

    // A full run first: how many writes, and where the commit begins.
    CutResult full = ConvertWithCut(image.image, ~std::uint64_t {0});
    ASSERT_TRUE(full.summary.interruptible);
    ASSERT_GT(full.commitStart, 0u);
    ASSERT_GT(full.writes, full.commitStart);
    EXPECT_EQ(FsckProblems(image.image), "");

    // Cut the power at write k for k from 1 to the first write of the commit.
    std::vector<std::uint64_t> cuts;
    const std::uint64_t last = full.commitStart + 1;
    for (std::uint64_t k = 1; k <= last; k += std::max<std::uint64_t>(1, last / 12))
        cuts.push_back(k);
    cuts.push_back(last);
    for (std::uint64_t k : cuts) {
        SCOPED_TRACE("power cut at write " + std::to_string(k) + " of " + std::to_string(full.writes));
        WriteFile(image.image, original);
        ConvertWithCut(image.image, k);
        ASSERT_TRUE(image.Mount()) << "ntfs-3g no longer mounts the volume";
        auto after = MountedContents(image.mountPoint);
        image.Unmount();
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [path, bytes] : before)
            EXPECT_TRUE(after.count(path) && after.at(path) == bytes) << path;
    }
}

TEST(Interruption, ANearlyFullVolumeSaysItCannotBeInterruptedAndStillConverts)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    NtfsImage image(40, 4096, "FULL");
    ASSERT_TRUE(image.Made() && image.Mount());
    // Many small files (each needs a FAT cluster of its own, NTFS keeps them in its records),
    // then one file that takes every cluster left.
    ASSERT_TRUE(image.Fill(R"(
        mkdir small
        for i in $(seq 1 800); do echo "resident file number $i with a few words in it" > small/f$i.txt; done
        head -c 100000000 /dev/urandom > big.bin 2>/dev/null
        true
    )"));
    auto before = MountedContents(image.mountPoint);
    ASSERT_TRUE(image.Unmount());

    RecordingProgress dry;
    ConversionSummary summary;
    ConversionOptions plan;
    plan.dryRun = true;
    plan.summary = &summary;
    auto refused = ConvertImage(image.image, dry, plan);
    ASSERT_FALSE(refused) << refused->message;
    EXPECT_FALSE(summary.interruptible);
    ASSERT_FALSE(summary.warnings.empty());
    EXPECT_NE(summary.warnings[0].find("cannot be interrupted safely"), std::string::npos);

    RecordingProgress progress;
    auto failure = ConvertImage(image.image, progress);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(FsckProblems(image.image), "");
    EXPECT_TRUE(FatContents(image.image) == before);
}

}  // namespace
