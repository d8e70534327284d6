// Folder indexes on real volumes made by mkntfs and filled through ntfs-3g: a folder whose
// index continues in extension records converts whole, and a volume whose indexes cannot be
// read as they should is refused before any write.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <set>

#include "conversion_support.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

bool CanRun() { return CanMakeNtfsImages() && CanJudgeFat() && HasProgram("ntfsinfo") && HasProgram("istat"); }

// Where ntfsinfo finds each attribute of `path`'s record: type name -> the records holding its
// pieces, in ntfsinfo's order; "base" -> the record itself.
std::multimap<std::string, std::uint64_t> AttributeHomes(const std::string& image, const std::string& path)
{
    std::string text = RunCommand("ntfsinfo -v -F " + ShellQuote(path) + " " + ShellQuote(image) + " 2>/dev/null").output;
    std::multimap<std::string, std::uint64_t> homes;
    std::istringstream lines(text);
    const std::string inode = "Dumping Inode ", attribute = "Dumping attribute ", from = " from mft record ";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(inode)) {
            homes.emplace("base", std::strtoull(line.c_str() + inode.size(), nullptr, 10));
        } else if (line.starts_with(attribute) && line.find(from) != std::string::npos) {
            std::string type = line.substr(attribute.size(), line.find(' ', attribute.size()) - attribute.size());
            homes.emplace(type, std::strtoull(line.c_str() + line.find(from) + from.size(), nullptr, 10));
        }
    }
    return homes;
}

std::set<std::uint64_t> Homes(const std::multimap<std::string, std::uint64_t>& homes, const std::string& type)
{
    std::set<std::uint64_t> records;
    auto [from, to] = homes.equal_range(type);
    for (auto it = from; it != to; ++it)
        records.insert(it->second);
    return records;
}

TEST(FolderIndex, ContinuedInExtensionRecordsConvertsEveryFile)
{
    if (!CanRun())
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

// ---- Moving the piece at VCN 0 of a split $DATA into the extension record ----

using Bytes = std::vector<unsigned char>;

std::uint64_t Le(const Bytes& b, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | b.at(at + i);
    return v;
}

void PutLe(Bytes& b, std::size_t at, std::uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

// The clusters of $MFT's data, in order, as istat lists them.
std::vector<std::uint64_t> MftClusters(const std::string& image)
{
    std::string text = RunCommand("istat " + ShellQuote(image) + " 0").output;
    std::vector<std::uint64_t> clusters;
    std::size_t at = text.find("Type: $DATA (128-");
    if (at == std::string::npos)
        return clusters;
    std::istringstream lines(text.substr(text.find('\n', at) + 1));
    for (std::string line; std::getline(lines, line) && !line.starts_with("Type:");) {
        std::istringstream words(line);
        for (std::uint64_t c; words >> c;)
            clusters.push_back(c);
    }
    return clusters;
}

// One 1024-byte MFT record of a 4096-byte-cluster volume, its update sequence undone on load
// and done again on store.
struct MftRecord {
    std::uint64_t offset = 0;
    Bytes bytes;

    bool Load(const std::string& image, const std::vector<std::uint64_t>& mft, std::uint64_t n)
    {
        if (n / 4 >= mft.size())
            return false;
        offset = mft[n / 4] * 4096 + (n % 4) * 1024;
        std::ifstream in(image, std::ios::binary);
        bytes.resize(1024);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(bytes.data()), 1024);
        if (!in || std::memcmp(bytes.data(), "FILE", 4) != 0)
            return false;
        std::size_t usa = Le(bytes, 0x04, 2);
        for (std::size_t i = 0; i < 2; ++i) {
            if (Le(bytes, (i + 1) * 512 - 2, 2) != Le(bytes, usa, 2))
                return false;
            PutLe(bytes, (i + 1) * 512 - 2, Le(bytes, usa + 2 + 2 * i, 2), 2);
        }
        return true;
    }
    void Store(const std::string& image)
    {
        std::size_t usa = Le(bytes, 0x04, 2);
        std::uint64_t usn = Le(bytes, usa, 2) + 1;
        PutLe(bytes, usa, usn, 2);
        for (std::size_t i = 0; i < 2; ++i) {
            PutLe(bytes, usa + 2 + 2 * i, Le(bytes, (i + 1) * 512 - 2, 2), 2);
            PutLe(bytes, (i + 1) * 512 - 2, usn, 2);
        }
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(reinterpret_cast<const char*>(bytes.data()), 1024);
    }
    // Offset of the first attribute record of `type`, or 0.
    std::size_t Find(std::uint32_t type) const
    {
        for (std::size_t at = Le(bytes, 0x14, 2); at + 8 <= bytes.size();) {
            std::uint32_t t = static_cast<std::uint32_t>(Le(bytes, at, 4));
            std::uint32_t length = static_cast<std::uint32_t>(Le(bytes, at + 4, 4));
            if (t == 0xFFFFFFFF || length == 0)
                return 0;
            if (t == type)
                return at;
            at += length;
        }
        return 0;
    }
    // Puts `attribute` in place of the attribute record at `at`.
    bool Replace(std::size_t at, const Bytes& attribute)
    {
        std::size_t old = Le(bytes, at + 4, 4);
        std::size_t used = Le(bytes, 0x18, 4);
        if (used - old + attribute.size() > bytes.size())
            return false;
        Bytes tail(bytes.begin() + static_cast<std::ptrdiff_t>(at + old), bytes.begin() + static_cast<std::ptrdiff_t>(used));
        std::copy(attribute.begin(), attribute.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(tail.begin(), tail.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + attribute.size()));
        PutLe(bytes, 0x18, used - old + attribute.size(), 4);
        return true;
    }
    Bytes Attribute(std::size_t at) const
    {
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + Le(bytes, at + 4, 4)));
    }
};

// Swaps the two pieces of `base`'s unnamed $DATA between the base record and its one
// extension record, and the attribute list with them: the base record then holds the later
// piece and the extension record the one at VCN 0, with the sizes. Empty when it worked,
// otherwise why not.
std::string MoveFirstDataPieceOut(const std::string& image, std::uint64_t baseNumber)
{
    std::vector<std::uint64_t> mft = MftClusters(image);
    MftRecord base;
    if (!base.Load(image, mft, baseNumber))
        return "base record not loaded";
    // The attribute list's entries: inside the record, or (as ntfs-3g often writes it) in one
    // cluster of its own.
    std::size_t list = base.Find(0x20);
    if (!list)
        return "no attribute list";
    bool resident = Le(base.bytes, list + 8, 1) == 0;
    Bytes clusterBytes(4096);
    std::uint64_t listCluster = 0;
    Bytes* entries = &base.bytes;
    std::size_t value = 0, end = 0;
    if (resident) {
        value = list + Le(base.bytes, list + 0x14, 2);
        end = value + Le(base.bytes, list + 0x10, 4);
    } else {
        std::string number = std::to_string(baseNumber);
        std::string text = RunCommand("istat " + ShellQuote(image) + " " + number).output;
        std::size_t type = text.find("Type: $ATTRIBUTE_LIST");
        if (type == std::string::npos || Le(base.bytes, list + 0x30, 8) > 4096)
            return "attribute list not found";
        listCluster = std::strtoull(text.c_str() + text.find('\n', type) + 1, nullptr, 10);
        std::ifstream in(image, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(listCluster * 4096));
        in.read(reinterpret_cast<char*>(clusterBytes.data()), 4096);
        entries = &clusterBytes;
        end = Le(base.bytes, list + 0x30, 8);
    }
    std::vector<std::size_t> data;
    for (std::size_t at = value; at + 0x1A <= end && Le(*entries, at + 4, 2) != 0; at += Le(*entries, at + 4, 2)) {
        if (Le(*entries, at, 4) == 0x80)
            data.push_back(at);
    }
    if (data.size() != 2 || Le(*entries, data[0] + 6, 1) != 0 || Le(*entries, data[0] + 8, 8) != 0 ||
        Le(*entries, data[0] + 0x10, 6) != baseNumber)
        return "not one unnamed $DATA in two pieces, the first in the base record";
    std::uint64_t extNumber = Le(*entries, data[1] + 0x10, 6);
    MftRecord extension;
    if (!extension.Load(image, mft, extNumber))
        return "extension record not loaded";
    std::size_t first = base.Find(0x80), later = extension.Find(0x80);
    if (!first || !later)
        return "a piece is missing";
    Bytes firstPiece = base.Attribute(first), laterPiece = extension.Attribute(later);
    std::uint64_t firstId = Le(firstPiece, 0x0E, 2), laterId = Le(laterPiece, 0x0E, 2);
    // Each piece takes the instance number of the piece it replaces, unique in its record.
    PutLe(firstPiece, 0x0E, laterId, 2);
    PutLe(laterPiece, 0x0E, firstId, 2);
    if (!base.Replace(first, laterPiece) || !extension.Replace(later, firstPiece))
        return "a piece does not fit";
    // The list stays sorted by VCN; the entries now name the other record.
    std::uint64_t baseRef = baseNumber | Le(base.bytes, 0x10, 2) << 48;
    std::uint64_t extRef = extNumber | Le(extension.bytes, 0x10, 2) << 48;
    // The list lies before $DATA in the base record, so the swap did not move it.
    PutLe(*entries, data[0] + 0x10, extRef, 8);
    PutLe(*entries, data[0] + 0x18, laterId, 2);
    PutLe(*entries, data[1] + 0x10, baseRef, 8);
    PutLe(*entries, data[1] + 0x18, firstId, 2);
    if (!resident) {
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(listCluster * 4096));
        out.write(reinterpret_cast<const char*>(clusterBytes.data()), 4096);
    }
    base.Store(image);
    extension.Store(image);
    return "";
}

TEST(SplitData, FirstPieceInAnExtensionRecordConvertsWhole)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, ntfsinfo, The Sleuth Kit, dosfstools and mtools";
    NtfsImage image(64, 4096, "SPLIT");
    ASSERT_TRUE(image.Made() && image.Mount());
    // With the volume filled up to a reserve of pads and every other pad deleted, a file
    // written afterwards takes hundreds of fragments and its run list spills into an
    // extension record.
    ASSERT_TRUE(image.Fill("avail=$(df --output=avail -B1 . | tail -1);"
                           "head -c $((avail - 1164 * 8192)) /dev/zero > fill;"
                           "for i in $(seq 1 1100); do head -c 8192 /dev/zero > pad_$i || break; done;"
                           "rm -f pad_*[13579];"
                           "for i in $(seq 1 260); do head -c 8192 /dev/urandom >> fragmented.bin; done;"
                           "rm -f fill pad_*; echo small > small.txt; true"));
    auto before = MountedContents(image.mountPoint);
    ASSERT_EQ(before.count("/fragmented.bin"), 1u);
    ASSERT_TRUE(image.Unmount());

    std::uint64_t number = std::stoull(RunCommand("ifind -n fragmented.bin " + ShellQuote(image.image)).output);
    std::string why = MoveFirstDataPieceOut(image.image, number);
    ASSERT_EQ(why, "");
    // ntfs-3g agrees that the piece at VCN 0 now lies outside the base record, and still reads
    // the file as it was.
    auto homes = AttributeHomes(image.image, "/fragmented.bin");
    ASSERT_EQ(homes.count("$DATA"), 2u);
    EXPECT_NE(homes.find("$DATA")->second, number) << "ntfsinfo shows the VCN-0 piece in the base record";
    // Read-only, so ntfs-3g rewrites nothing of the edited records.
    ASSERT_EQ(RunCommand("ntfs-3g -o ro " + ShellQuote(image.image) + " " + ShellQuote(image.mountPoint)).status, 0);
    bool same = MountedContents(image.mountPoint) == before;
    ASSERT_EQ(RunCommand("umount " + ShellQuote(image.mountPoint)).status, 0);
    EXPECT_TRUE(same) << "ntfs-3g reads the edited file differently";

    RecordingProgress progress;
    auto failure = ConvertImage(image.image, progress);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(FsckProblems(image.image), "");
    auto after = FatContents(image.image);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after["/fragmented.bin"] == before["/fragmented.bin"])
        << "fragmented.bin: " << after["/fragmented.bin"].size() << " bytes on FAT, " << before["/fragmented.bin"].size()
        << " on NTFS";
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

struct Damage {
    const char* name;
    // Damages the image (its bytes in `bytes`); false when the damage could not be placed.
    std::function<bool(const std::string& image, std::string& bytes)> apply;
    const char* message;  // a part of the refusal
};

class DamagedVolume : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedVolume, IsRefusedBeforeAnyWrite)
{
    if (!CanRun())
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
    EXPECT_EQ(failure->kind, 1);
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
                "of '/top.txt' cannot be read"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
