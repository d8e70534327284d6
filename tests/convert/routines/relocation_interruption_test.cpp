// What an interruption of a conversion that grows the cluster size leaves: a device that
// "loses power" at a chosen write drops every write from then on. Before the commit the NTFS
// volume must stay whole, every file readable; a volume without room for that says so and
// still converts.
#include <gtest/gtest.h>

#include "support/conversion_support.h"
#include "support/power_cut.h"
#include "support/relocation_support.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

// The image in memory, cut at write `cutAt`.
class PowerCutDevice : public PowerCut<RecordingDevice> {
public:
    PowerCutDevice(const std::vector<std::uint8_t>& bytes, std::uint64_t cutAt)
        : PowerCut<RecordingDevice>(cutAt, bytes.size() / kSectorSize)
    {
        image = bytes;
    }
};

std::vector<std::uint8_t> ReadImage(const std::string& path)
{
    std::string bytes = ReadWholeFile(path);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

class RelocationInterruption : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CanMakeNtfsImages() || !CanJudgeFat())
            GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    }
};

// Holes all over the volume first: it is filled with files one NTFS cluster longer each, then
// two of every three are deleted, so that about half of those left and the pieces of later
// files sit off any FAT cluster grid and must move, some of them into holes behind clusters that moves have
// freed. After a fresh mount NTFS puts its new records (index blocks, the growing MFT) and the
// new files' pieces into those holes, where a careless conversion would write; and the
// clusters a move leaves are still NTFS's until the commit.
constexpr const char* kHoles = R"(
    mkdir hole
    n=0
    while head -c $((200000 + n * 512)) /dev/urandom > hole/$n.bin 2>/dev/null; do n=$((n+1)); done
    rm -f hole/$n.bin
    i=0; while [ $i -lt $n ]; do [ $((i % 3)) -eq 2 ] || rm hole/$i.bin; i=$((i+1)); done
)";
constexpr const char* kIntoTheHoles = R"(
    mkdir -p docs/deep photos many
    for i in $(seq 1 300); do echo "note $i" > "many/a note with a long name $i.txt"; done
    head -c 1500000 /dev/urandom > photos/big.jpg
    head -c 5000 /dev/urandom > docs/deep/small.bin
    echo tiny > docs/tiny.txt
    ln photos/big.jpg docs/same.jpg
)";

TEST_F(RelocationInterruption, UntilTheCommitTheNtfsVolumeStaysWholeWhereverThePowerGoes)
{
    struct Case {
        std::uint32_t sizeMiB;
        std::uint32_t ntfsCluster;
        std::uint32_t spc;  // sectors per FAT cluster
    };
    const Case cases[] = {{66, 512, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("NTFS cluster " + std::to_string(c.ntfsCluster) + ", FAT cluster " + std::to_string(c.spc * 512));
        NtfsImage image(c.sizeMiB, c.ntfsCluster, "CUT");
        ASSERT_TRUE(image.Made() && image.Mount());
        ASSERT_TRUE(image.Fill(kHoles) && image.Unmount() && image.Mount() && image.Fill(kIntoTheHoles));
        const auto before = MountedContents(image.mountPoint);
        ASSERT_TRUE(image.Unmount());
        const std::vector<std::uint8_t> original = ReadImage(image.image);

        // A full run first: how many writes, where the commit begins, and a sound result.
        PowerCutDevice full(original, ~std::uint64_t {0});
        RelocOutcome outcome = ConvertByRelocation(full, c.spc, full.GetSectorCount(), false, true);
        ASSERT_EQ(outcome.error, "");
        ASSERT_TRUE(outcome.plan);
        ASSERT_TRUE(outcome.plan->interruptible);
        ASSERT_GT(outcome.plan->clustersToMove, 0u);
        ASSERT_TRUE(full.commitStart);
        ASSERT_GT(*full.commitStart, 0u);
        ASSERT_GT(full.writeCount, *full.commitStart);
        SaveImage(full, image.image);
        EXPECT_EQ(FsckProblems(image.image), "");
        EXPECT_TRUE(FatContents(image.image) == before);

        // Cut the power at write k for k from 1 to the first write of the commit.
        std::vector<std::uint64_t> cuts;
        const std::uint64_t last = *full.commitStart + 1;
        for (std::uint64_t k = 1; k < last; k += std::max<std::uint64_t>(1, last / 6))
            cuts.push_back(k);
        cuts.push_back(last);
        for (std::uint64_t k : cuts) {
            SCOPED_TRACE("power cut at write " + std::to_string(k) + " of " + std::to_string(full.writeCount));
            PowerCutDevice cut(original, k);
            ConvertByRelocation(cut, c.spc, cut.GetSectorCount(), false, true);
            SaveImage(cut, image.image);
            ASSERT_TRUE(image.Mount()) << "ntfs-3g no longer mounts the volume";
            const auto after = MountedContents(image.mountPoint);
            image.Unmount();
            EXPECT_EQ(after.size(), before.size());
            for (const auto& [path, bytes] : before)
                EXPECT_TRUE(after.count(path) && after.at(path) == bytes) << path;
        }
    }
}

TEST_F(RelocationInterruption, ANearlyFullVolumeSaysItCannotBeInterruptedAndStillConverts)
{
    NtfsImage image(66, 512, "FULL");
    ASSERT_TRUE(image.Made() && image.Mount());
    // Many small files (each needs a FAT cluster of its own, NTFS keeps them in its records)
    // and fragmented ones, then one file that takes nearly every cluster left.
    ASSERT_TRUE(image.Fill(R"(
        mkdir small mid
        for i in $(seq 1 400); do echo "resident file number $i with a few words in it" > small/f$i.txt; done
        for i in $(seq 1 60); do head -c $((i * 3001)) /dev/urandom > mid/m$i.bin; done
        for i in $(seq 2 2 60); do rm mid/m$i.bin; done
        head -c 100000000 /dev/urandom > big.bin 2>/dev/null
        truncate -s -200000 big.bin
        true
    )"));
    const auto before = MountedContents(image.mountPoint);
    ASSERT_TRUE(image.Unmount());
    std::unique_ptr<RecordingDevice> device = LoadImage(image.image);

    RelocOutcome dry = ConvertByRelocation(*device, 2, device->GetSectorCount(), true, true);
    ASSERT_EQ(dry.error, "");
    ASSERT_TRUE(dry.plan);
    EXPECT_FALSE(dry.plan->interruptible);
    EXPECT_TRUE(device->writes.empty()) << "a dry run writes nothing";

    RelocOutcome outcome = ConvertByRelocation(*device, 2, device->GetSectorCount(), false, true);
    ASSERT_EQ(outcome.error, "");
    ASSERT_TRUE(outcome.written);
    SaveImage(*device, image.image);
    EXPECT_EQ(FsckProblems(image.image), "");
    EXPECT_TRUE(FatContents(image.image) == before);
}

}  // namespace
