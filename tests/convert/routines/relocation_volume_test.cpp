// The relocation on real volumes: mkntfs makes them, ntfs-3g fills them with fragmented,
// misaligned, hard-linked, resident and empty files, the conversion runs with a FAT cluster
// two or four times the NTFS cluster, and fsck.fat and mtools judge the result.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/le.h"
#include "support/relocation_support.h"
#include "support/command.h"
#include "support/ntfs_image.h"

using namespace fat32;

namespace {

// Files of many sizes, every other one deleted so that the big file fills the holes in
// pieces; a hard link, a resident file, an empty one, a long name, nested folders. The
// mounted tree is copied to ../ref to compare against.
constexpr const char* kFill =
    "mkdir -p docs/deep/er && "
    "for i in $(seq 1 40); do head -c $((i * 1537)) /dev/urandom > small_$i.bin; done && "
    "for i in $(seq 2 2 40); do rm small_$i.bin; done && "
    "head -c 700000 /dev/urandom > docs/big.bin && "
    "echo tiny > docs/tiny.txt && : > empty.txt && "
    "ln docs/big.bin docs/deep/big-link.bin && "
    "head -c 5000 /dev/urandom > 'docs/deep/er/A long name with spaces.dat' && "
    "cp -r . ../ref";

std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

class RelocationVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CanMakeNtfsImages() || !HasProgram("fsck.fat") || !HasProgram("mcopy"))
            GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    }

    // A filled volume, loaded into a device double.
    std::unique_ptr<RecordingDevice> Make(NtfsImage& image)
    {
        EXPECT_TRUE(image.Made());
        EXPECT_TRUE(image.Mount());
        EXPECT_TRUE(image.Fill(kFill));
        EXPECT_TRUE(image.Unmount());
        return LoadImage(image.image);
    }
};

TEST_F(RelocationVolume, ConvertedVolumesHoldEveryFile)
{
    struct Case {
        std::uint32_t sizeMiB;
        std::uint32_t ntfsCluster;
        std::uint32_t spc;  // sectors per FAT cluster
        bool ntfsUse;       // the NTFS allocation bitmap is known, as the driver knows it
    };
    const Case cases[] = {{80, 512, 2, true}, {160, 512, 4, true}, {160, 1024, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("NTFS cluster " + std::to_string(c.ntfsCluster) + ", FAT cluster " + std::to_string(c.spc * 512));
        NtfsImage image(c.sizeMiB, c.ntfsCluster);
        std::unique_ptr<RecordingDevice> device = Make(image);
        if (HasFailure())
            return;

        RelocOutcome outcome = ConvertByRelocation(*device, c.spc, device->GetSectorCount(), false, c.ntfsUse);
        ASSERT_EQ(outcome.error, "");
        ASSERT_TRUE(outcome.written);
        ASSERT_TRUE(outcome.plan);
        EXPECT_GT(outcome.plan->clustersToMove, 0u);
        SaveImage(*device, image.image);

        ByteView boot(device->image.data(), kSectorBytes);
        EXPECT_EQ(boot.u32(kBootRootCluster), kFirstDataCluster) << "the root directory takes FAT cluster 2";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(device->image.data()) + kBootLabel, 11), "RELOC TEST ");
        CommandResult fsck = RunCommand("fsck.fat -n " + ShellQuote(image.image) + " 2>&1");
        EXPECT_EQ(fsck.status, 0) << fsck.output;

        const std::filesystem::path ref = std::filesystem::path(image.dir) / "ref";
        int files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(ref)) {
            if (!entry.is_regular_file())
                continue;
            const std::string path = std::filesystem::relative(entry.path(), ref).string();
            CommandResult read = RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + ShellQuote(image.image) + " " +
                                            ShellQuote("::/" + path) + " -");
            EXPECT_EQ(read.status, 0) << path;
            EXPECT_TRUE(read.output == ReadFileBytes(entry.path())) << path << " differs";
            ++files;
        }
        EXPECT_EQ(files, 25);
    }
}

TEST_F(RelocationVolume, SpaceCheckPassesAtExactlyEnoughAndRefusesOneShort)
{
    NtfsImage image(80, 512);
    std::unique_ptr<RecordingDevice> device = Make(image);
    if (HasFailure())
        return;
    RelocOutcome planned = ConvertByRelocation(*device, 2, device->GetSectorCount(), true);
    ASSERT_TRUE(planned.plan) << planned.error;
    const std::uint64_t need = planned.plan->need;

    // The smallest volume length whose data area holds `need` FAT clusters.
    std::uint64_t low = 64, high = device->GetSectorCount();
    while (low < high) {
        std::uint64_t mid = (low + high) / 2;
        RelocOutcome o = ConvertByRelocation(*device, 2, mid, true);
        if (o.plan)
            high = mid;
        else
            low = mid + 1;
    }
    RelocOutcome exact = ConvertByRelocation(*device, 2, low, true);
    ASSERT_TRUE(exact.plan) << exact.error;
    EXPECT_EQ(exact.plan->freeClusters, need) << "need = K passes";
    EXPECT_FALSE(exact.written);

    RelocOutcome shortBy1 = ConvertByRelocation(*device, 2, low - 1, true);
    EXPECT_FALSE(shortBy1.plan);
    EXPECT_EQ(shortBy1.error, "The free space that convert to fat is too few.");
    EXPECT_TRUE(device->writes.empty()) << "nothing written by a refusal or a dry run";
}

}  // namespace
