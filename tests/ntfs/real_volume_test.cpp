// The reader against The Sleuth Kit on volumes made by mkntfs and filled through ntfs-3g, and
// on the volumes made by Windows: the same paths as `fls -r -p`, the same bytes as `icat`.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "device/volume_device.h"
#include "ntfs/attr_base.h"
#include "ntfs/directory.h"
#include "ntfs/file_record.h"
#include "ntfs/index.h"
#include "ntfs/ntfs_volume.h"
#include "platform/text.h"
#include "support/command.h"
#include "support/ntfs_image.h"
#include "support/temp_dir.h"

namespace {

const std::string kCli = std::string(QUORVEX_BINARY_DIR) + "/src/cli/quorvex-cli";

// Every path below the root with its record number, as the reader sees it.
void Walk(CNTFSVolume& volume, CFileRecord& dir, const std::string& prefix,
          std::map<std::string, std::uint64_t>& paths, int depth = 0)
{
    ASSERT_LT(depth, 64);
    ForEachIndexEntry(dir, [&](CIndexEntry& entry) {
        std::uint64_t n = entry.GetRecordNumber();
        if (n < 16 || entry.NameSpace() == 2)
            return true;
        std::string path = prefix + Utf16ToUtf8(entry.GetFileName());
        paths[path] = n;
        CFileRecord child(&volume);
        child.attrMask = 0x387 | 0x400;
        if (child.ParseFileRecord(n) && child.ParseAttrs() && child.IsDirectory())
            Walk(volume, child, path + "/", paths, depth + 1);
        return true;
    });
}

// fls's allocated paths, without the file system's own "$" entries.
std::set<std::string> FlsPaths(const std::string& image, const std::string& offsetOption)
{
    CommandResult r = RunCommand("fls -r -p " + offsetOption + " " + ShellQuote(image));
    EXPECT_EQ(r.status, 0);
    std::set<std::string> paths;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find(" * ") < tab)
            continue;  // deleted names left in index slack
        std::string path = line.substr(tab + 1);
        // The file system's own records (below 16, with $Extend's contents) and fls's virtual
        // $OrphanFiles directory are not part of the tree.
        std::uint64_t record = std::strtoull(line.c_str() + line.rfind(' ', tab) + 1, nullptr, 10);
        if (record < 16 || path.starts_with("$Extend/") || path.starts_with("$OrphanFiles"))
            continue;
        paths.insert(path);
    }
    return paths;
}

std::set<std::string> CliPaths(const std::string& target, const std::string& options)
{
    CommandResult r = RunCommand(ShellQuote(kCli) + " ls " + options + " " + ShellQuote(target));
    EXPECT_EQ(r.status, 0);
    std::set<std::string> paths;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::string path = line.substr(0, line.find('\t'));
        if (path.ends_with("/"))
            path.pop_back();
        paths.insert(path);
    }
    return paths;
}

// Checks the listing and every file's bytes of the volume at `offsetSectors` in `image`.
// `mounted`, when given, is what the mounted volume showed: fls also lists names that a
// freed index block still holds, and those are taken out of what is expected.
void CheckAgainstSleuthKit(const std::string& image, std::uint64_t offsetSectors, std::size_t minimumPaths,
                           const std::set<std::string>* mounted = nullptr)
{
    std::string offsetOption = "-o " + std::to_string(offsetSectors);
    std::set<std::string> expected = FlsPaths(image, offsetOption);
    if (mounted) {
        EXPECT_TRUE(std::includes(expected.begin(), expected.end(), mounted->begin(), mounted->end()));
        expected = *mounted;
    }
    ASSERT_GE(expected.size(), minimumPaths);

    std::optional<VolumeRange> range;
    if (offsetSectors)
        range = VolumeRange {offsetSectors * 512, std::filesystem::file_size(image) - offsetSectors * 512};
    CVolumeDevice device(image, range);
    ASSERT_TRUE(device.Open());
    CNTFSVolume volume(&device);
    ASSERT_TRUE(volume.IsRecognised());
    CFileRecord root(&volume);
    root.attrMask = 0x307 | 0x400;
    ASSERT_TRUE(root.ParseFileRecord(5));
    ASSERT_TRUE(root.ParseAttrs());
    std::map<std::string, std::uint64_t> paths;
    Walk(volume, root, "", paths);

    std::set<std::string> ours;
    for (const auto& [path, n] : paths)
        ours.insert(path);
    std::vector<std::string> onlyOurs, onlyFls;
    std::set_difference(ours.begin(), ours.end(), expected.begin(), expected.end(), std::back_inserter(onlyOurs));
    std::set_difference(expected.begin(), expected.end(), ours.begin(), ours.end(), std::back_inserter(onlyFls));
    EXPECT_TRUE(onlyOurs.empty()) << "listed only by the reader, e.g. " << onlyOurs.front();
    EXPECT_TRUE(onlyFls.empty()) << "listed only by fls, e.g. " << onlyFls.front();
    if (std::filesystem::exists(kCli)) {
        std::string option = offsetSectors ? "--partition 1" : "";
        EXPECT_TRUE(CliPaths(image, option) == expected) << "quorvex-cli ls differs from fls";
    }

    // Every file's unnamed stream, read through ReadData in odd-sized pieces, against icat.
    std::set<std::uint64_t> seen;
    for (const auto& [path, n] : paths) {
        if (!seen.insert(n).second)
            continue;
        CFileRecord file(&volume);
        file.attrMask = 0x387;
        ASSERT_TRUE(file.ParseFileRecord(n)) << path;
        ASSERT_TRUE(file.ParseAttrs()) << path;
        if (file.IsDirectory())
            continue;
        CAttrBase* data = file.FindUnnamedData();
        ASSERT_NE(data, nullptr) << path;
        std::uint64_t size = data->GetDataSize();
        if (size == 0)
            continue;
        std::string bytes(size, '\0');
        constexpr std::uint32_t kPiece = 1000003;  // crosses cluster boundaries everywhere
        for (std::uint64_t at = 0; at < size; at += kPiece) {
            std::uint32_t actual = 0;
            ASSERT_TRUE(data->ReadData(at, bytes.data() + at, kPiece, &actual)) << path << " at " << at;
            ASSERT_EQ(actual, std::min<std::uint64_t>(kPiece, size - at)) << path;
        }
        CommandResult icat = RunCommand("icat " + offsetOption + " " + ShellQuote(image) + " " + std::to_string(n));
        ASSERT_EQ(icat.status, 0) << path;
        ASSERT_TRUE(icat.output == bytes) << path << ": bytes differ from icat";
    }
}

struct VolumeCase {
    friend void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.clusterSize << "-byte clusters"; }
    std::uint32_t clusterSize;
    std::uint64_t sizeMiB;
};

class MkntfsVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(MkntfsVolume, ListingAndBytesMatchSleuthKit)
{
    if (!CanMakeNtfsImages() || !HasProgram("fls") || !HasProgram("icat"))
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g and The Sleuth Kit";
    const VolumeCase& c = GetParam();
    NtfsImage image(c.sizeMiB, c.clusterSize);
    ASSERT_TRUE(image.Made());
    ASSERT_TRUE(image.Mount());
    std::string chunk = std::to_string(c.clusterSize);
    // A directory of thousands of entries written between data writes, so the MFT grows in
    // several pieces; a file of hundreds of fragments whose run list spills into an
    // $ATTRIBUTE_LIST; dozens of hard links; resident, empty, large and Unicode-named files.
    // With the volume filled up to a reserve of small pads and every other pad deleted, the
    // MFT can only grow into the holes (several pieces) and so can a file written afterwards
    // (hundreds of fragments, its run list spilling into an $ATTRIBUTE_LIST). Then: a directory
    // of thousands of entries, dozens of hard links, resident, empty, large and Unicode-named files.
    std::string pad = std::to_string(std::max<std::uint32_t>(2 * c.clusterSize, 2048));
    ASSERT_TRUE(image.Fill(
        "avail=$(df --output=avail -B1 . | tail -1);"
        "head -c $((avail - 1164 * " + pad + ")) /dev/zero > fill;"
        "for i in $(seq 1 1100); do head -c " + pad + " /dev/zero > pad_$i || break; done;"
        "rm -f pad_*[13579];"
        "mkdir early && for i in $(seq 1 300); do : > early/e_$i; done;"
        "for i in $(seq 1 300); do head -c " + pad + " /dev/urandom >> fragmented.bin; done;"
        "rm -f fill pad_*;"
        "mkdir many && for i in $(seq 1 2500); do : > many/entry_$i; done;"
        "echo linked > link_0 && for i in $(seq 1 40); do ln link_0 link_$i; done;"
        "printf small > resident.txt && : > empty && head -c 3000000 /dev/urandom > large.bin;"
        "mkdir -p 'ünïcødé 目录/deeper' && printf 'x%.0s' $(seq 1 5000) > 'ünïcødé 目录/файл €.txt';"
        "echo deep > 'ünïcødé 目录/deeper/Ω.txt'; true"));
    std::set<std::string> mounted;
    std::istringstream found(image.ListMounted());
    for (std::string line; std::getline(found, line);)
        mounted.insert(line);
    ASSERT_TRUE(image.Unmount());

    // The fragmented file must really hold an attribute list, and the MFT several pieces.
    CVolumeDevice device(image.image);
    ASSERT_TRUE(device.Open());
    CNTFSVolume volume(&device);
    ASSERT_NE(volume.mftData, nullptr);
    EXPECT_GT(static_cast<CAttrNonResident*>(volume.mftData)->runs.Count(), 1) << "MFT in one piece";
    CommandResult ifind = RunCommand("ifind -n fragmented.bin " + ShellQuote(image.image));
    CFileRecord fragmented(&volume);
    ASSERT_TRUE(fragmented.ParseFileRecord(std::stoull(ifind.output)));
    ASSERT_TRUE(fragmented.ParseAttrs());
    if (c.clusterSize <= 4096) {
        EXPECT_FALSE(fragmented.attrLists[1].Empty()) << "no $ATTRIBUTE_LIST";
    }
    EXPECT_GE(static_cast<CAttrNonResident*>(fragmented.FindUnnamedData())->runs.Count(), 100);

    CheckAgainstSleuthKit(image.image, 0, 2800, &mounted);
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, MkntfsVolume,
                         ::testing::Values(VolumeCase {512, 48}, VolumeCase {4096, 64}, VolumeCase {65536, 256}),
                         [](const auto& info) { return std::to_string(info.param.clusterSize); });

class WindowsVolume : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowsVolume, ListingAndBytesMatchSleuthKit)
{
    std::string fixture = std::string(QUORVEX_SOURCE_DIR) + "/tests/fixtures/windows/" + GetParam();
    if (!std::filesystem::exists(fixture) || !HasProgram("fls"))
        GTEST_SKIP() << "fixture or The Sleuth Kit missing";
    const TempDir scratch("quorvex-win");
    ASSERT_FALSE(scratch.path.empty());
    std::string image = scratch.path + "/disk.raw";
    ASSERT_EQ(RunCommand("gzip -dc " + ShellQuote(fixture) + " > " + ShellQuote(image)).status, 0);
    CheckAgainstSleuthKit(image, 128, 1);
    // With no option the one NTFS partition is found by itself.
    if (std::filesystem::exists(kCli)) {
        EXPECT_EQ(CliPaths(image, ""), FlsPaths(image, "-o 128"));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WindowsVolume, ::testing::Values("ntfs-lastaccess.raw.gz", "ntfs-ptrn.raw.gz"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(5, name.find('.') - 5);
                         });

TEST(CliLs, RefusesWhatIsNotNtfs)
{
    if (!std::filesystem::exists(kCli))
        GTEST_SKIP() << "quorvex-cli not built";
    const TempDir scratch("quorvex-notntfs");
    ASSERT_FALSE(scratch.path.empty());
    std::string image = scratch.path + "/zero.img";
    ASSERT_EQ(RunCommand("truncate -s 1M " + ShellQuote(image)).status, 0);
    CommandResult r = RunCommand(ShellQuote(kCli) + " ls " + ShellQuote(image) + " 2>/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(RunCommand(ShellQuote(kCli) + " ls 2>/dev/null").status, 2);
}

}  // namespace
