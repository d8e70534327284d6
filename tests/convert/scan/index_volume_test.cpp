// Folder indexes on real volumes made by mkntfs and filled through ntfs-3g: a folder whose
// index continues in extension records converts whole, and a volume whose indexes cannot be
// read as they should is refused before any write.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <set>

#include "support/conversion_support.h"
#include "support/layout_probe.h"

namespace {

TEST(FolderIndex, ContinuedInExtensionRecordsConvertsEveryFile)
{
    if (!CanProbeNtfsLayouts())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, ntfsinfo, The Sleuth Kit, dosfstools and mtools";
    NtfsImage image(64, 4096, "EXT");
    ASSERT_TRUE(image.Made() && image.Mount());
    // Long names make many index blocks; a data file written after each name takes the
    // clusters after the newest block, so the allocation's run list grows until the folder's
    // record overflows into extension records.
    ASSERT_TRUE(image.Fill("mkdir big other; i=1; while [ $i -le 700 ]; do "
                           ": > \"big/$(printf 'f%04d_%0245d' $i 0)\"; printf '%4096s' $i > other/o_$i; "
                           "i=$((i + 1)); done"));
    auto before = MountedContents(image.mountPoint);
    ASSERT_EQ(before.size(), 1400u);
    ASSERT_TRUE(image.Unmount());

    // The layout this test is about, as ntfsinfo sees it: the allocation in several pieces,
    // one of them outside the folder's own record, and the index's root and bitmap moved out.
    auto homes = AttributeHomes(image.image, "/big");
    ASSERT_EQ(homes.count("base"), 1u);
    std::uint64_t base = homes.find("base")->second;
    ASSERT_EQ(homes.count("$ATTRIBUTE_LIST"), 1u);
    std::set<std::uint64_t> allocation = Homes(homes, "$INDEX_ALLOCATION");
    ASSERT_GE(allocation.size(), 2u) << "the index allocation fits in one record";
    EXPECT_TRUE(allocation.count(base)) << "the allocation starts in the folder's own record";
    EXPECT_FALSE(Homes(homes, "$BITMAP").count(base)) << "the index bitmap stays in the folder's record";

    // quorvex-cli ls, when built, lists what ntfs-3g showed, and warns of nothing.
    std::string cli = std::string(QUORVEX_BINARY_DIR) + "/src/cli/quorvex-cli";
    if (std::filesystem::exists(cli)) {
        CommandResult ls = RunCommand(ShellQuote(cli) + " ls " + ShellQuote(image.image) + " 2>&1");
        EXPECT_EQ(ls.status, 0);
        std::set<std::string> listed;
        std::istringstream lines(ls.output);
        for (std::string line; std::getline(lines, line);)
            listed.insert("/" + line.substr(0, line.find('\t')));
        std::set<std::string> expected = {"/big/", "/other/"};
        for (const auto& [path, bytes] : before)
            expected.insert(path);
        EXPECT_TRUE(listed == expected) << "quorvex-cli ls lists " << listed.size() << " lines, ntfs-3g showed "
                                        << expected.size() << " paths";
    }

    RecordingProgress progress;
    auto failure = ConvertImage(image.image, progress);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(FsckProblems(image.image), "");
    auto after = FatContents(image.image);
    EXPECT_EQ(after.size(), before.size());
    std::size_t missing = 0, differing = 0;
    for (const auto& [path, bytes] : before) {
        auto it = after.find(path);
        if (it == after.end())
            ++missing;
        else if (it->second != bytes)
            ++differing;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(differing, 0u);
}

std::uint64_t LittleEndian(const std::string& bytes, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Bytes per cluster, from the boot sector.
std::uint64_t ClusterBytes(const std::string& bytes) { return LittleEndian(bytes, 0x0B, 2) * LittleEndian(bytes, 0x0D, 1); }

// Byte offset of the first data cluster `istat` lists for `type` of the record at `path`.
std::optional<std::uint64_t> FirstClusterOf(const std::string& image, const std::string& bytes, const std::string& path,
                                            const std::string& type)
{
    std::string number = RunCommand("ifind -n " + ShellQuote(path) + " " + ShellQuote(image)).output;
    std::string text = RunCommand("istat " + ShellQuote(image) + " " + number).output;
    std::size_t at = text.find("Type: " + type);
    if (at == std::string::npos)
        return std::nullopt;
    at = text.find('\n', at);
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtoull(text.c_str() + at + 1, nullptr, 10) * ClusterBytes(bytes);
}

// Byte offset of MFT record `n` under the contiguous start of the MFT (a fresh small volume).
std::uint64_t RecordOffset(const std::string& bytes, std::uint64_t n)
{
    return LittleEndian(bytes, 0x30, 8) * ClusterBytes(bytes) + n * 1024;
}

// The first attribute of MFT record `n` gets the length 0xFFFFFFFF: the walk cannot go past it.
bool CutFirstAttribute(std::string& bytes, std::uint64_t n)
{
    const std::uint64_t at = RecordOffset(bytes, n);
    if (bytes.compare(at, 4, "FILE") != 0)
        return false;
    const std::uint64_t first = at + LittleEndian(bytes, at + 0x14, 2);
    bytes.replace(first + 4, 4, "\xFF\xFF\xFF\xFF");
    return true;
}

struct Damage {
    friend void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }
    const char* name;
    // Damages the image (its bytes in `bytes`); false when the damage could not be placed.
    std::function<bool(const std::string& image, std::string& bytes)> apply;
    const char* message;  // a part of the refusal
};

class DamagedVolume : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedVolume, IsRefusedBeforeAnyWrite)
{
    if (!CanProbeNtfsLayouts())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, ntfsinfo, The Sleuth Kit, dosfstools and mtools";
    const Damage& c = GetParam();
    NtfsImage image(64, 4096, "DMG");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill("mkdir -p many 'sub dir/deeper'; for i in $(seq 1 200); do printf %s $i > many/file_$i.txt; done; "
                           "head -c 100000 /dev/urandom > 'sub dir/deeper/data.bin'; echo top > top.txt"));
    std::set<std::string> listed;
    std::istringstream lines(image.ListMounted());
    for (std::string line; std::getline(lines, line);)
        listed.insert(line);
    ASSERT_TRUE(image.Unmount());

    std::string bytes = ReadWholeFile(image.image);
    ASSERT_TRUE(c.apply(image.image, bytes)) << "the damage could not be placed";
    {
        std::ofstream out(image.image, std::ios::binary | std::ios::in | std::ios::out);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(ReadWholeFile(image.image) == bytes);

    RecordingProgress progress;
    auto failure = ConvertImage(image.image, progress);
    ASSERT_TRUE(failure) << "a damaged volume was converted";
    EXPECT_EQ(failure->cause, FailureCause::kRefused);
    EXPECT_NE(failure->message.find("damaged"), std::string::npos) << failure->message;
    EXPECT_NE(failure->message.find("chkdsk /f"), std::string::npos) << failure->message;
    EXPECT_NE(failure->message.find(c.message), std::string::npos) << failure->message;
    EXPECT_TRUE(ReadWholeFile(image.image) == bytes) << "the refused volume was changed";
    EXPECT_GE(listed.size(), 205u);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, DamagedVolume,
    ::testing::Values(
        // Byte 0x44 made 0xF7 (index blocks of 2^9 bytes; mkntfs writes 0x01, one 4096-byte
        // cluster): ntfs-3g takes every folder's own block size and reads the whole volume;
        // the boot sector and the folders cannot both be right.
        Damage {"BootIndexBlockSize",
                [](const std::string& image, std::string& bytes) {
                    if (bytes[0x44] != 0x01 || ClusterBytes(bytes) != 4096)
                        return false;
                    bytes[0x44] = static_cast<char>(0xF7);
                    std::string mnt = image + ".mnt";
                    std::filesystem::create_directory(mnt);
                    std::string path = image + ".flipped";
                    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                    // ntfs-3g still reads every file of the damaged copy.
                    bool mounted = RunCommand("ntfs-3g -o ro " + ShellQuote(path) + " " + ShellQuote(mnt)).status == 0;
                    std::string count =
                        mounted ? RunCommand("find " + ShellQuote(mnt) + "/many -type f | wc -l").output : "";
                    if (mounted)
                        RunCommand("umount " + ShellQuote(mnt));
                    std::filesystem::remove(path);
                    std::filesystem::remove(mnt);
                    return count == "200\n";
                },
                "index block size"},
        // An index block in use whose signature is gone hides the names it holds.
        Damage {"IndexBlockInUse",
                [](const std::string& image, std::string& bytes) {
                    auto at = FirstClusterOf(image, bytes, "many", "$INDEX_ALLOCATION");
                    if (!at || bytes.compare(*at, 4, "INDX") != 0)
                        return false;
                    bytes[*at] = 'J';
                    return true;
                },
                "the index of the folder '/many' is damaged: index block 0 does not carry the INDX signature"},
        // A file the index names whose record cannot be read.
        Damage {"RecordNamedByTheIndex",
                [](const std::string& image, std::string& bytes) {
                    std::string number = RunCommand("ifind -n top.txt " + ShellQuote(image)).output;
                    std::uint64_t at = RecordOffset(bytes, std::stoull(number));
                    if (bytes.compare(at, 4, "FILE") != 0)
                        return false;
                    bytes.replace(at, 4, "BAAD");
                    return true;
                },
                "of '/top.txt' cannot be read"},
        // The $Volume record's attribute walk cut at its first attribute: neither the label
        // nor whether Windows closed the volume cleanly can be known.
        Damage {"VolumeRecordWalkCut",
                [](const std::string&, std::string& bytes) { return CutFirstAttribute(bytes, 3); },
                "its $Volume record cannot be read"},
        // The same for $Bitmap: which clusters NTFS uses is not known.
        Damage {"BitmapRecordWalkCut",
                [](const std::string&, std::string& bytes) { return CutFirstAttribute(bytes, 6); },
                "its allocation bitmap ($Bitmap) cannot be read"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
