// Limits a converted volume must keep, on real volumes: the entries one FAT folder can hold,
// the sectors FAT32 can count, and the NTFS journal state a conversion must not run over.
#include <gtest/gtest.h>

#include <fstream>

#include "support/conversion_support.h"
#include "convert/scan/volume_checks.h"
#include "device/volume_device.h"
#include "ntfs/attr_base.h"
#include "ntfs/file_record.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

// Both tests ask this first, so a machine without the tools reports them as skipped, not failed.
bool CanRun()
{
    return CanMakeNtfsImages() && CanJudgeFat();
}

// A folder whose entries come to 2 (dot entries) + 3120 x 21 (a 255-character name takes
// 20 long-name entries and its short entry) + `shortNames` x 1 + 1 (end mark).
std::string BigFolder(int shortNames)
{
    // Each long name is n, four digits (1000 to 4119, hence 3120 files) and 250 x's, 255
    // characters in all. The F names are upper-case 8.3 names, so they cost one entry each; 13 of
    // them run from F10.TXT to F22.TXT.
    return "mkdir big && cd big && x=$(printf 'x%.0s' $(seq 250)) && for i in $(seq 1000 4119); do : > \"n$i$x\"; done"
           " && for i in $(seq 10 " + std::to_string(9 + shortNames) + "); do : > F$i.TXT; done";
}

TEST(FolderEntries, SixtyFiveThousandFiveHundredThirtySixFitAndOneMoreIsRefused)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    // With 13 short names the sum is 2 + 65520 + 13 + 1 = 65536, exactly the limit; 14 gives
    // 65537.
    for (int shortNames : {13, 14}) {
        SCOPED_TRACE(shortNames);
        NtfsImage image(64, 4096);
        ASSERT_TRUE(image.Made() && image.Mount());
        ASSERT_TRUE(image.Fill(BigFolder(shortNames)));
        ASSERT_TRUE(image.Unmount());
        std::string original = ReadWholeFile(image.image);
        RecordingProgress progress;
        auto failure = ConvertImage(image.image, progress);
        if (shortNames == 13) {
            ASSERT_FALSE(failure) << failure->message;
            EXPECT_EQ(FsckProblems(image.image), "");
            std::string listing = RunCommand(MtoolsEnv() + "mdir -b -i " + ShellQuote(image.image) + " ::/big | wc -l").output;
            // The dot entries are not part of this count, and each long name is one line however
            // many entries it takes.
            EXPECT_EQ(std::stoi(listing), 3120 + 13);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_NE(failure->message.find("The folder '/big' holds more entries than FAT32 can hold in one folder"),
                      std::string::npos)
                << failure->message;
            EXPECT_TRUE(ReadWholeFile(image.image) == original);
        }
    }
}

// FAT32 counts sectors in 32 bits. Exactly 2 TiB is 2^32 - 1 sectors of NTFS followed by its
// backup boot sector: FAT32 covers the NTFS sectors and leaves the backup out.
TEST(VolumeSize, FatCoversTheNtfsSectorsUpToTwoToTheThirtyTwoMinusOne)
{
    constexpr std::uint64_t k2TiB = std::uint64_t {1} << 32;
    struct Case {
        const char* what;
        std::uint64_t device, ntfs;
        std::uint64_t covered;  // 0: refused
    } cases[] = {
        {"exactly 2 TiB", k2TiB, k2TiB - 1, k2TiB - 1},
        {"2 TiB of NTFS on a larger partition", 4 * k2TiB, k2TiB - 1, k2TiB - 1},
        {"one sector less", k2TiB - 1, k2TiB - 2, k2TiB - 1},
        {"NTFS smaller than its partition", 1000000, 499999, 500000},
        {"no sector for the backup boot sector", 1000000, 1000000, 1000000},
        {"NTFS of 2^32 sectors", k2TiB + 1, k2TiB, 0},
        {"NTFS of 2^32 sectors filling its partition", k2TiB, k2TiB, 0},
        {"2 TiB and 1 MiB", k2TiB + 2048, k2TiB + 2047, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            EXPECT_EQ(FatVolumeSectors(c.device, c.ntfs), c.covered);
        } catch (const SimpleException& e) {
            EXPECT_EQ(c.covered, 0u);
            EXPECT_EQ(e.message, "The coverting volume cannot more than 2TB.");
        }
    }
}

// mkntfs on a sparse image of exactly 2 TiB writes about 130 MB (70 MB with 64 KiB clusters,
// which the refusal does not depend on); a dry run reads little more.
TEST(VolumeSize, ExactlyTwoTiBIsPlannedAndOneMebibyteMoreIsRefused)
{
    if (!CanMakeNtfsImages())
        GTEST_SKIP() << "needs root, FUSE, mkntfs and ntfs-3g";
    constexpr std::uint64_t k2TiBMiB = std::uint64_t {2} << 20;
    for (std::uint64_t sizeMiB : {k2TiBMiB, k2TiBMiB + 1}) {
        SCOPED_TRACE(sizeMiB);
        NtfsImage image(sizeMiB, sizeMiB == k2TiBMiB ? 4096 : 65536);
        ASSERT_TRUE(image.Made());
        RecordingProgress progress;
        ConversionSummary summary;
        ConversionOptions plan;
        plan.dryRun = true;
        plan.summary = &summary;
        auto failure = ConvertImage(image.image, progress, plan);
        if (sizeMiB == k2TiBMiB) {
            ASSERT_FALSE(failure) << failure->message;
            EXPECT_EQ(summary.volumeBytes, (std::uint64_t {1} << 41) - 512);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->message, "The coverting volume cannot more than 2TB.");
        }
    }
}

// Where $LogFile's first cluster lies, through the reader.
std::uint64_t LogFileOffset(const std::string& path)
{
    // Returns 0 on failure, which cannot be a real answer because cluster 0 holds the boot sector.
    CVolumeDevice device(path);
    if (!device.Open())
        return 0;
    CNTFSVolume volume(&device);
    CFileRecord log(&volume);
    if (!log.ParseFileRecord(2))
        return 0;
    // The mask has to be set before ParseAttrs, which runs on the next line.
    log.attrMask = ntfs::kMaskMft;
    log.ParseAttrs();
    // The cast gives null when the data is missing or resident, since only non-resident data has a
    // run list.
    auto* data = dynamic_cast<CAttrNonResident*>(log.FindUnnamedData());
    if (!data || data->runs.Empty())
        return 0;
    return static_cast<std::uint64_t>(data->runs.Head()->lcn) * volume.clusterSize;
}

TEST(Journal, AVolumeWindowsDidNotCloseIsRefusedAndACleanOneIsNot)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    struct Case {
        std::uint16_t inUse, flags;
        bool refused;
    } cases[] = {{0x0000, 0x0000, true}, {0x0000, 0x0002, false}, {0xFFFF, 0x0000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inUse) + "/" + std::to_string(c.flags));
        NtfsImage image(40, 4096);
        ASSERT_TRUE(image.Made() && image.Mount());
        ASSERT_TRUE(image.Fill("echo hello > a.txt"));
        ASSERT_TRUE(image.Unmount());
        std::uint64_t at = LogFileOffset(image.image);
        // An offset of 0 would put the page below over the boot sector.
        ASSERT_NE(at, 0u);
        // A restart page with one client: in use, and clean or not.
        unsigned char page[512] = {'R', 'S', 'T', 'R'};
        // Stores the low byte first, as NTFS does: 0x1000 becomes 00 10.
        auto put16 = [&](std::size_t off, std::uint16_t v) { page[off] = v & 0xFF, page[off + 1] = v >> 8; };
        put16(0x10, 0x1000), put16(0x12, 0);
        put16(0x14, 0x1000);
        // The restart area starts at 0x30, so the fields below are offsets from there; the flags
        // land at 0x3E.
        put16(0x18, 0x30);
        put16(0x30 + 0x08, 1);
        put16(0x30 + 0x0A, 0xFFFF);
        put16(0x30 + 0x0C, c.inUse);
        put16(0x30 + 0x0E, c.flags);
        {
            // Opening for both reading and writing keeps the image from being truncated, and the
            // block closes the stream so the page is on file before it is read back.
            std::fstream f(image.image, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(at));
            f.write(reinterpret_cast<const char*>(page), sizeof page);
        }
        // Taken after the page is written, so the comparison covers only what the conversion did.
        std::string original = ReadWholeFile(image.image);
        RecordingProgress progress;
        auto failure = ConvertImage(image.image, progress);
        if (c.refused) {
            ASSERT_TRUE(failure);
            EXPECT_NE(failure->message.find("Windows did not close this NTFS volume cleanly"), std::string::npos);
            EXPECT_TRUE(ReadWholeFile(image.image) == original);
        } else {
            EXPECT_FALSE(failure) << failure->message;
        }
    }
}

}  // namespace
