// File systems made by mkfs.fat and mkntfs, probed by libblkid through our wrapper, and their
// free space counted from their own allocation data, judged against mtools and ntfs-3g.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/command.h"
#include "support/ntfs_image.h"
#include "support/temp_dir.h"
#include "volumes/probe.h"
#include "volumes/volume_space.h"

namespace {

// mdir's "N bytes free" line (digits grouped with blanks).
std::uint64_t MtoolsFreeBytes(const std::string& image)
{
    std::string out = RunCommand("MTOOLS_SKIP_CHECK=1 mdir -i " + ShellQuote(image) + " :: 2>/dev/null").output;
    auto at = out.rfind("bytes free");
    if (at == std::string::npos)
        return ~0ull;
    auto start = out.rfind('\n', at);
    std::uint64_t n = 0;
    for (std::size_t i = start == std::string::npos ? 0 : start; i < at; ++i) {
        if (std::isdigit(static_cast<unsigned char>(out[i])))
            n = n * 10 + static_cast<std::uint64_t>(out[i] - '0');
    }
    return n;
}

TEST(FatVolumes, ProbedAndFreeSpaceCountedAsMtoolsCountsIt)
{
    if (!HasProgram("mkfs.fat") || !HasProgram("mcopy") || !HasProgram("mdir"))
        GTEST_SKIP() << "needs dosfstools and mtools";
    const struct {
        const char* width;
        const char* sectorsPerCluster;
        unsigned kib;
        const char* label;
        const char* name;
    } cases[] = {
        {"12", "4", 4096, "SMALL", "FAT12"},
        {"16", "2", 40960, "MIDDLE", "FAT16"},
        {"32", "1", 65536, "LARGE", "FAT32"},
    };
    TempDir dir("quorvex-vol");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.path + "/" + c.label + ".img";
        ASSERT_EQ(RunCommand(std::string("mkfs.fat -C -s ") + c.sectorsPerCluster + " -F " + c.width + " -n " + c.label + " " +
                             ShellQuote(image) + " " + std::to_string(c.kib) + " >/dev/null")
                      .status,
                  0);
        // Some files, one of them large, so that used and free clusters interleave.
        ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path) + " && head -c 300000 /dev/urandom > a.bin && "
                             "head -c 1 /dev/urandom > b.bin && MTOOLS_SKIP_CHECK=1 mcopy -i " + ShellQuote(image) +
                             " a.bin b.bin :: && MTOOLS_SKIP_CHECK=1 mdel -i " + ShellQuote(image) + " ::b.bin")
                      .status,
                  0);

        ProbeResult probe = ProbeVolume(image);
        EXPECT_EQ(probe.status, ProbeResult::kFound);
        EXPECT_EQ(probe.fileSystem, c.name);
        EXPECT_EQ(probe.label, c.label);

        auto space = FatSpace(image);
        ASSERT_TRUE(space);
        EXPECT_EQ(space->freeBytes, MtoolsFreeBytes(image));
        EXPECT_GT(space->totalBytes, space->freeBytes);
        EXPECT_LE(space->totalBytes, std::uint64_t {c.kib} * 1024);
    }
}

// FAT32 with fewer clusters than FAT32 is meant to have (mkfs.fat makes it with a warning; this
// converter can too): its FAT is 32-bit, as the boot record says, whatever the cluster count
// suggests. mtools reads such a volume as FAT16, so fsck.fat's count of used clusters judges.
TEST(FatVolumes, FewClusterFat32CountedByItsOwnFatWidth)
{
    if (!HasProgram("mkfs.fat") || !HasProgram("fsck.fat"))
        GTEST_SKIP() << "needs dosfstools";
    TempDir dir("quorvex-vol");
    const std::string image = dir.path + "/few.img";
    ASSERT_EQ(RunCommand("mkfs.fat -C -s 8 -F 32 " + ShellQuote(image) + " 65536 >/dev/null 2>&1").status, 0);
    // "IMAGE: 0 files, USED/TOTAL clusters"
    const std::string out = RunCommand("fsck.fat -n " + ShellQuote(image)).output;
    const auto at = out.rfind("files, ");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned long long used = 0, total = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "files, %llu/%llu clusters", &used, &total), 2) << out;
    ASSERT_LT(total, 65525u);

    auto space = FatSpace(image);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->freeBytes, (total - used) * 4096);
}

TEST(FatVolumes, NotAFileSystem)
{
    TempDir dir("quorvex-vol");
    const std::string image = dir.path + "/zero.img";
    ASSERT_EQ(RunCommand("truncate -s 1M " + ShellQuote(image)).status, 0);
    EXPECT_EQ(ProbeVolume(image).status, ProbeResult::kNothing);
    EXPECT_FALSE(FatSpace(image));
    EXPECT_FALSE(NtfsSpace(image));
    EXPECT_EQ(ProbeVolume(dir.path + "/missing.img").status, ProbeResult::kFailed);
}

TEST(NtfsVolumes, ProbedAndFreeSpaceCountedAsNtfs3gCountsIt)
{
    if (!CanMakeNtfsImages())
        GTEST_SKIP() << "needs root, FUSE, mkntfs and ntfs-3g";
    // An odd size leaves a partial last byte in $Bitmap.
    NtfsImage image(67, 4096, "Holiday");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill("head -c 3000000 /dev/urandom > big.bin && mkdir d && head -c 5000 /dev/urandom > d/s"));
    struct statvfs st {};
    ASSERT_EQ(::statvfs(image.mountPoint.c_str(), &st), 0);
    ASSERT_TRUE(image.Unmount());

    ProbeResult probe = ProbeVolume(image.image);
    EXPECT_EQ(probe.status, ProbeResult::kFound);
    EXPECT_EQ(probe.fileSystem, "NTFS");
    EXPECT_EQ(probe.label, "Holiday");

    auto space = NtfsSpace(image.image);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->freeBytes, std::uint64_t {st.f_bfree} * st.f_frsize);
    EXPECT_EQ(space->totalBytes, std::uint64_t {st.f_blocks} * st.f_frsize);
}

}  // namespace

namespace {

// A FAT label is code page 437 on disk, in the boot record, its backup and the root folder's
// label entry: the probe shows the letters, as mtools does.
TEST(FatVolumes, LabelsAreDecodedFromCodePage437)
{
    if (!HasProgram("mkfs.fat") || !HasProgram("mlabel"))
        GTEST_SKIP() << "needs dosfstools and mtools";
    TempDir dir("quorvex-vol");
    const std::string image = dir.path + "/label.img";
    ASSERT_EQ(RunCommand("truncate -s 40M " + ShellQuote(image) + " && mkfs.fat -F 32 -n PLACEHOLDR " +
                         ShellQuote(image) + " >/dev/null 2>&1")
                  .status,
              0);
    // "Ärger éT" in code page 437 (0x8E is A with diaeresis, 0x82 e with acute), blank padded.
    const std::string placeholder = "PLACEHOLDR ";
    const std::string cp437 = "\x8Erger \x82T   ";
    std::string bytes;
    {
        std::ifstream in(image, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    int replaced = 0;
    for (auto at = bytes.find(placeholder); at != std::string::npos; at = bytes.find(placeholder, at)) {
        bytes.replace(at, placeholder.size(), cp437);
        ++replaced;
    }
    ASSERT_EQ(replaced, 3);  // boot record, its backup, the root folder's label entry
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;

    const ProbeResult probe = ProbeVolume(image);
    ASSERT_EQ(probe.status, ProbeResult::kFound);
    EXPECT_EQ(probe.fileSystem, "FAT32");
    EXPECT_EQ(probe.label, "\xC3\x84rger \xC3\xA9T");
    const std::string mtools =
        RunCommand("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mlabel -s -i " + ShellQuote(image) + " :: 2>&1").output;
    EXPECT_NE(mtools.find(probe.label), std::string::npos) << mtools;
}

}  // namespace
