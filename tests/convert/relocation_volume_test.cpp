// The relocation on real volumes: mkntfs makes them, ntfs-3g fills them with fragmented,
// misaligned, hard-linked, resident and empty files, the conversion runs with a FAT cluster
// two or four times the NTFS cluster, and fsck.fat and mtools judge the result.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <optional>
#include <sstream>

#include "convert/fat_names.h"
#include "convert/file_tree.h"
#include "convert/relocation.h"
#include "convert/tree_scan.h"
#include "fat/boot_record.h"
#include "fat/recording_device.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/le.h"
#include "support/command.h"
#include "support/ntfs_image.h"

using namespace fat32;

namespace {

// The conversion reports through a progress object that needs a sink; these tests judge the volume
// alone, so both calls are swallowed.
class NullSink : public IProgressInfor {
public:
    void SetFraction(float) override {}
    void SetText(const std::string&) override {}
};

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

// A FAT label fills exactly 11 bytes without a terminator, so the ten characters of the name are
// padded with one space, which the boot sector check expects back.
const VolumeLabel kLabel = {'R', 'E', 'L', 'O', 'C', ' ', 'T', 'E', 'S', 'T', ' '};

// The plan is filled in when the gate is reached. A plan with written still false and no error is
// a dry run; no plan means the volume was turned down earlier, with the reason in error.
struct Outcome {
    bool written = false;
    std::optional<ConversionPlan> plan;
    std::string error;
};

// Scans the volume in `device` as the driver does and runs the relocation with `spc` sectors
// per FAT cluster over the first `sectors` sectors.
Outcome Convert(RecordingDevice& device, std::uint32_t spc, std::uint64_t sectors, bool dryRun)
{
    Outcome outcome;
    CNTFSVolume volume(&device);
    auto rootRecord = std::make_unique<CFileRecord>(&volume);
    EXPECT_TRUE(rootRecord->ParseFileRecord(ntfs::kRecordRoot));
    rootRecord->attrMask = ntfs::kMaskRootDir;
    EXPECT_TRUE(rootRecord->ParseAttrs());
    // The tree takes the record over on the next line and leaves rootRecord null, so the plain
    // pointer for ScanDirectory has to be fetched first.
    CFileRecord* root = rootRecord.get();
    FileTreeHolder tree(NewFileItem(std::move(rootRecord)));
    ScanState scan;
    scan.volume = &volume;
    scan.directories.insert(ntfs::kRecordRoot);
    ScanDirectory(*root, scan, tree.get());
    AssignFatNames(tree.get(), true);

    BootRecord boot {};
    // The narrowing cast loses nothing here: the largest image is 160 MiB, or 327680 sectors. A
    // refused layout returns without a plan, which the length search in the space test counts as
    // too short.
    if (BuildBootRecord(spc, static_cast<std::uint32_t>(sectors), 63, 255, 512, 0, boot) != BootLayout::Accepted) {
        outcome.error = "layout not accepted";
        return outcome;
    }
    NullSink sink;
    ProgressInforAssist progress(&sink);
    // Keeps a copy of the plan for the test, then answers whether to go on; false ends a dry run
    // before the first write.
    auto gate = [&](const ConversionPlan& plan) {
        outcome.plan = plan;
        return !dryRun;
    };
    try {
        outcome.written = ConvertWithRelocation(boot, sectors, tree.get(), device, kLabel, progress,
                                                NtfsGeometry {volume.clusterSize, volume.sectorSize, volume.totalSectors},
                                                gate);
    } catch (const SimpleException& e) {
        outcome.error = e.message;
    }
    return outcome;
}

// An empty file sets the fail bit on the string stream, since no characters were inserted, but
// str() still yields an empty string, which is right for empty.txt.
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
        // ASSERT macros need a function returning void, so failures are only recorded here and
        // callers must check HasFailure() before using the device. The unmount must come before
        // the image is read, or data still held by the mounted file system would be absent.
        EXPECT_TRUE(image.Made());
        EXPECT_TRUE(image.Mount());
        EXPECT_TRUE(image.Fill(kFill));
        EXPECT_TRUE(image.Unmount());
        auto device = std::make_unique<RecordingDevice>(std::filesystem::file_size(image.image) / kSectorBytes);
        std::ifstream in(image.image, std::ios::binary);
        in.read(reinterpret_cast<char*>(device->image.data()), static_cast<std::streamsize>(device->image.size()));
        EXPECT_TRUE(in.good());
        return device;
    }
};

TEST_F(RelocationVolume, ConvertedVolumesHoldEveryFile)
{
    struct Case {
        std::uint32_t sizeMiB;
        std::uint32_t ntfsCluster;
        std::uint32_t spc;  // sectors per FAT cluster
    };
    // FAT32 needs at least 65525 clusters, which sets the sizes: 80 MiB in 1024-byte clusters and
    // 160 MiB in 2048-byte ones both give 81920 before overhead. The FAT clusters span 2, 4 and 2
    // NTFS clusters.
    const Case cases[] = {{80, 512, 2}, {160, 512, 4}, {160, 1024, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("NTFS cluster " + std::to_string(c.ntfsCluster) + ", FAT cluster " + std::to_string(c.spc * 512));
        NtfsImage image(c.sizeMiB, c.ntfsCluster);
        std::unique_ptr<RecordingDevice> device = Make(image);
        if (HasFailure())
            return;

        Outcome outcome = Convert(*device, c.spc, device->GetSectorCount(), false);
        ASSERT_EQ(outcome.error, "");
        ASSERT_TRUE(outcome.written);
        ASSERT_TRUE(outcome.plan);
        // Without anything to move, the checks below would pass and say nothing about relocation.
        EXPECT_GT(outcome.plan->clustersToMove, 0u);
        {
            // The block closes the stream, so all bytes are in the file before fsck.fat and mcopy
            // open it.
            std::ofstream out(image.image, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(device->image.data()), static_cast<std::streamsize>(device->image.size()));
        }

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
            // The final dash makes mcopy write the file to standard output, where it is captured
            // for comparison.
            CommandResult read = RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + ShellQuote(image.image) + " " +
                                            ShellQuote("::/" + path) + " -");
            EXPECT_EQ(read.status, 0) << path;
            // A plain truth check, because EXPECT_EQ would print up to 700000 random bytes on a
            // mismatch.
            EXPECT_TRUE(read.output == ReadFileBytes(entry.path())) << path << " differs";
            ++files;
        }
        // 20 small files survive of 40, plus big.bin, its link, tiny.txt, empty.txt and the long
        // name. The count also catches an empty reference tree, for which the loop would check
        // nothing.
        EXPECT_EQ(files, 25);
    }
}

TEST_F(RelocationVolume, SpaceCheckPassesAtExactlyEnoughAndRefusesOneShort)
{
    NtfsImage image(80, 512);
    std::unique_ptr<RecordingDevice> device = Make(image);
    if (HasFailure())
        return;
    // Dry runs leave the device unchanged, so this one image serves every probe below, and its
    // write list covers them all at the end.
    Outcome planned = Convert(*device, 2, device->GetSectorCount(), true);
    ASSERT_TRUE(planned.plan) << planned.error;
    const std::uint64_t need = planned.plan->need;

    // The smallest volume length whose data area holds `need` FAT clusters.
    std::uint64_t low = 64, high = device->GetSectorCount();
    // high starts at a length known to give a plan and only moves to others that do. mid rounds
    // down, so the range always shrinks: with 100 and 101, mid is 100 and either bound closes the
    // gap.
    while (low < high) {
        std::uint64_t mid = (low + high) / 2;
        Outcome o = Convert(*device, 2, mid, true);
        if (o.plan)
            high = mid;
        else
            low = mid + 1;
    }
    // The last probe may have been a refused length, so the result at low is computed afresh.
    Outcome exact = Convert(*device, 2, low, true);
    ASSERT_TRUE(exact.plan) << exact.error;
    EXPECT_EQ(exact.plan->freeClusters, need) << "need = K passes";
    EXPECT_FALSE(exact.written);

    Outcome shortBy1 = Convert(*device, 2, low - 1, true);
    EXPECT_FALSE(shortBy1.plan);
    // The text tells a refusal for lack of space from a rejected boot layout, which would also
    // leave no plan.
    EXPECT_EQ(shortBy1.error, "The free space that convert to fat is too few.");
    EXPECT_TRUE(device->writes.empty()) << "nothing written by a refusal or a dry run";
}

}  // namespace
