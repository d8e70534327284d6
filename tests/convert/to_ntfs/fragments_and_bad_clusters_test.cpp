// Two FAT volumes the conversion to NTFS must carry over whole: files in so many pieces that
// their run lists fill dozens of extension records, whose attribute list outgrows the base
// record; and free clusters marked bad, which NTFS keeps out of use in $BadClus. fsck.fat and
// mtools judge the FAT volume first, then ntfsfix, ntfs-3g, ntfscluster and The Sleuth Kit the
// NTFS one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/face/operations.h"
#include "convert/to_ntfs/to_ntfs.h"
#include "platform/le.h"
#include "support/fat_image.h"
#include "support/fat_judge.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A FAT image in memory, edited the way a FAT driver would have left it.
struct FatBytes {
    std::vector<std::uint8_t> bytes;
    bool fat32 = false;
    std::uint64_t reserved = 0, fats = 0, fatSectors = 0, clusterBytes = 0, dataStart = 0, clusterCount = 0;
    std::uint32_t rootCluster = 0, fsInfoSector = 0;

    explicit FatBytes(const std::string& image)
    {
        const std::string whole = ReadWholeFile(image);
        bytes.assign(whole.begin(), whole.end());
        const ByteView b(bytes.data(), 512);
        reserved = b.u16(14);
        fats = b.u8(16);
        fat32 = b.u16(22) == 0;
        fatSectors = fat32 ? b.u32(36) : b.u16(22);
        clusterBytes = std::uint64_t {b.u8(13)} * 512;
        const std::uint64_t rootSectors = (std::uint64_t {b.u16(17)} * 32 + 511) / 512;
        dataStart = (reserved + fats * fatSectors + rootSectors) * 512;
        const std::uint64_t total = b.u16(19) ? b.u16(19) : b.u32(32);
        clusterCount = (total * 512 - dataStart) / clusterBytes;
        rootCluster = fat32 ? b.u32(44) : 0;
        fsInfoSector = fat32 ? b.u16(48) : 0;
    }
    void Save(const std::string& image) const
    {
        std::ofstream(image, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::uint64_t ClusterOffset(std::uint32_t cluster) const { return dataStart + (cluster - 2) * clusterBytes; }
    std::uint32_t Fat(std::uint32_t cluster) const
    {
        const ByteView v(bytes.data(), bytes.size());
        return fat32 ? v.u32(reserved * 512 + cluster * 4) & 0x0FFFFFFF : v.u16(reserved * 512 + cluster * 2);
    }
    void SetFat(std::uint32_t cluster, std::uint32_t value)
    {
        ByteWriter w(bytes.data(), bytes.size());
        for (std::uint64_t copy = 0; copy < fats; ++copy) {
            const std::uint64_t table = (reserved + copy * fatSectors) * 512;
            if (fat32)
                w.u32(table + cluster * 4, value);
            else
                w.u16(table + cluster * 2, static_cast<std::uint16_t>(value));
        }
    }
    std::uint32_t BadMark() const { return fat32 ? 0x0FFFFFF7 : 0xFFF7; }
    // FSInfo's free count and next-free hint, kept true so fsck.fat has nothing to say.
    void TakeFromFree(std::uint32_t clusters, std::uint32_t nextFree)
    {
        if (!fat32)
            return;
        ByteWriter w(bytes.data(), bytes.size());
        const std::uint64_t at = std::uint64_t {fsInfoSector} * 512;
        w.u32(at + 488, ByteView(bytes.data(), bytes.size()).u32(at + 488) - clusters);
        w.u32(at + 492, nextFree);
    }
    // A short-name entry for a file in the FAT32 root folder's first cluster.
    void AddRootFile(const char (&name83)[12], std::uint32_t firstCluster, std::uint32_t size)
    {
        const std::uint64_t root = ClusterOffset(rootCluster);
        std::uint64_t at = root;
        while (bytes[at] != 0)
            at += 32;
        ByteWriter e(bytes.data() + at, 32);
        e.bytesAt(0, name83, 11);
        e.u8(11, 0x20);
        e.u16(14, 0x28C4);  // 05:06:08
        e.u16(16, 0x5264);  // 2021-03-04
        e.u16(18, 0x5264);
        e.u16(20, static_cast<std::uint16_t>(firstCluster >> 16));
        e.u16(22, 0x28C4);
        e.u16(24, 0x5264);
        e.u16(26, static_cast<std::uint16_t>(firstCluster));
        e.u32(28, size);
    }
};

void Convert(const std::string& image)
{
    SessionRequest request;
    request.path = image;
    request.ask = [](const std::string&) { return false; };
    const SessionOutcome outcome = RunConversionSession(*MakeToNtfsEngine(), request);
    ASSERT_FALSE(outcome.failure) << outcome.failure->message;
}

// The Sleuth Kit's inode of each path.
std::map<std::string, std::string> Inodes(const std::string& image)
{
    std::map<std::string, std::string> inodes;
    std::istringstream lines(RunCommand("fls -r -p " + ShellQuote(image)).output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        const std::size_t space = line.rfind(' ', tab);
        if (tab == std::string::npos || space == std::string::npos)
            continue;
        inodes[line.substr(tab + 1)] = line.substr(space + 1, line.find('-', space) - space - 1);
    }
    return inodes;
}

// Every file, read through ntfs-3g, against the bytes mtools read from the FAT volume.
void JudgeMounted(const std::string& image, const std::string& point, const std::map<std::string, std::string>& files)
{
    fs::create_directories(point);
    ASSERT_EQ(RunCommand("ntfs-3g -o ro " + ShellQuote(image) + " " + ShellQuote(point)).status, 0);
    std::size_t found = 0;
    for (const auto& entry : fs::directory_iterator(point)) {
        ++found;
        const std::string name = entry.path().filename().string();
        ASSERT_TRUE(files.count(name)) << name;
        EXPECT_TRUE(ReadWholeFile(entry.path()) == files.at(name)) << name << ": ntfs-3g reads other bytes";
    }
    EXPECT_EQ(found, files.size());
    RunCommand("umount " + ShellQuote(point));
}

bool CanJudge()
{
    return ::geteuid() == 0 && CanJudgeFat() && HasProgram("ntfs-3g") && HasProgram("ntfsfix") &&
           HasProgram("ntfscluster") && HasProgram("istat") && HasProgram("icat") && HasProgram("fls");
}

TEST(ToNtfsFragments, FilesInTwelveThousandPiecesKeepEveryByte)
{
    if (!CanJudge())
        GTEST_SKIP() << "needs root, ntfs-3g, ntfsprogs, mtools, fsck.fat and The Sleuth Kit";
    TempDir dir("qvx-to-ntfs-fragments");
    const std::string image = dir.path + "/fat.img";
    // 512-byte clusters: FAT32 needs 65,525 of them, and NTFS keeps the size.
    ASSERT_TRUE(MakeFatVolume(image, {"FAT32", 32, 1, 40 * 1024}));
    FatBytes fat(image);
    ASSERT_TRUE(fat.fat32);
    ASSERT_EQ(fat.clusterBytes, 512u);

    // Two files written cluster by cluster in turn, as two downloads at once leave them:
    // every cluster of each is a piece of its own.
    constexpr std::uint32_t kPieces = 12000;
    const struct {
        char name[12];
        std::uint32_t size;
    } planned[] = {{"SPLIT1  BIN", kPieces * 512 - 100}, {"SPLIT2  BIN", kPieces * 512}};
    for (std::uint32_t f = 0; f < 2; ++f) {
        const std::string data = SampleBytes(planned[f].size, f + 1);
        for (std::uint32_t k = 0; k < kPieces; ++k) {
            const std::uint32_t cluster = 3 + 2 * k + f;
            fat.SetFat(cluster, k + 1 < kPieces ? cluster + 2 : 0x0FFFFFFF);
            const std::size_t length = std::min<std::size_t>(512, data.size() - k * 512);
            std::copy_n(data.data() + k * 512, length, fat.bytes.begin() + static_cast<std::ptrdiff_t>(fat.ClusterOffset(cluster)));
        }
        fat.AddRootFile(planned[f].name, 3 + f, planned[f].size);
    }
    fat.TakeFromFree(2 * kPieces, 3 + 2 * kPieces);
    fat.Save(image);
    ASSERT_EQ(FsckProblems(image), "");
    std::map<std::string, std::string> files;
    for (std::uint32_t f = 0; f < 2; ++f) {
        const std::string name = f == 0 ? "SPLIT1.BIN" : "SPLIT2.BIN";
        files[name] = FatFile(image, "/" + name);
        ASSERT_EQ(files[name], SampleBytes(planned[f].size, f + 1)) << "mtools reads " << name << " otherwise";
    }

    Convert(image);
    if (HasFatalFailure())
        return;

    const CommandResult fix = RunCommand("ntfsfix --no-action " + ShellQuote(image) + " 2>&1");
    EXPECT_EQ(fix.status, 0) << fix.output;
    const std::map<std::string, std::string> inodes = Inodes(image);
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(inodes.count(name)) << name << " is not listed by fls";
        // ntfsprogs follows the list into every extension record and finds nothing wrong.
        const CommandResult info = RunCommand("ntfsinfo -v -i " + inodes.at(name) + " " + ShellQuote(image) + " 2>&1");
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(info.output.find("rror"), std::string::npos) << info.output;
        // The Sleuth Kit finds the attribute list (in clusters of its own) and reads every byte.
        const std::string istat = RunCommand("istat " + ShellQuote(image) + " " + inodes.at(name)).output;
        EXPECT_NE(istat.find("Type: $ATTRIBUTE_LIST (32-1)   Name: N/A   Non-Resident"), std::string::npos) << istat;
        EXPECT_TRUE(RunCommand("icat " + ShellQuote(image) + " " + inodes.at(name)).output == bytes)
            << name << ": icat reads other bytes";
    }
    JudgeMounted(image, dir.path + "/mnt", files);
}

struct BadClusterCase {
    friend void PrintTo(const BadClusterCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    FatLayout layout;
    std::uint32_t ntfsClusterBytes;  // as the conversion chooses it for this layout
};

// FAT32 keeps its 512-byte clusters on NTFS; FAT16's 8 KiB ones become two 4 KiB NTFS clusters each.
const BadClusterCase kBadClusterCases[] = {
    {"fat32_512", {"FAT32", 32, 1, 40 * 1024, true, 0, "BADCLUS"}, 512},
    {"fat16_8k", {"FAT16", 16, 16, 64 * 1024, true, 0, "BADCLUS"}, 4096},
};

class ToNtfsBadClusters : public ::testing::TestWithParam<BadClusterCase> {};

TEST_P(ToNtfsBadClusters, StayOutOfUseListedInBadClus)
{
    if (!CanJudge())
        GTEST_SKIP() << "needs root, ntfs-3g, ntfsprogs, mtools, fsck.fat and The Sleuth Kit";
    const BadClusterCase& c = GetParam();
    TempDir dir("qvx-to-ntfs-badclus");
    const std::string image = dir.path + "/fat.img";
    ASSERT_TRUE(MakeFatVolume(image, c.layout));
    const fs::path source = fs::path(dir.path) / "source";
    fs::create_directories(source);
    std::string copy = Mtools(image, "mcopy");
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        std::ofstream(source / name, std::ios::binary) << SampleBytes(3000 + i * 70000, i + 1);
        copy += ShellQuote((source / name).string()) + " ";
    }
    ASSERT_EQ(RunCommand(copy + "::/ 2>&1").status, 0);

    // Free clusters marked bad where the new metadata would go otherwise: right after the
    // files, three side by side, in the middle of the free room, and near the end (the last
    // one holds NTFS's backup boot sector, which cannot go into a bad cluster).
    FatBytes fat(image);
    std::uint32_t firstFree = 2;
    while (fat.Fat(firstFree) != 0)
        ++firstFree;
    const auto last = static_cast<std::uint32_t>(fat.clusterCount + 1);
    const std::vector<std::uint32_t> bad = {firstFree,      firstFree + 1,       firstFree + 2, firstFree + 40,
                                            (firstFree + last) / 2, last - 1};
    for (std::uint32_t cluster : bad) {
        ASSERT_EQ(fat.Fat(cluster), 0u);
        fat.SetFat(cluster, fat.BadMark());
    }
    fat.TakeFromFree(static_cast<std::uint32_t>(bad.size()), firstFree + 3);
    fat.Save(image);
    ASSERT_EQ(FsckProblems(image), "");
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        files[name] = FatFile(image, "/" + name);
        ASSERT_EQ(files[name], ReadWholeFile(entry.path())) << "mtools reads " << name << " otherwise";
    }

    Convert(image);
    if (HasFatalFailure())
        return;

    const CommandResult fix = RunCommand("ntfsfix --no-action " + ShellQuote(image) + " 2>&1");
    EXPECT_EQ(fix.status, 0) << fix.output;
    // ntfscluster names what owns each bad cluster: $BadClus's $Bad stream, nothing else.
    // $Bitmap (read by The Sleuth Kit) has each in use.
    const std::string bitmap = RunCommand("icat " + ShellQuote(image) + " 6").output;
    const std::uint64_t perFatCluster = fat.clusterBytes / c.ntfsClusterBytes;
    for (std::uint32_t cluster : bad) {
        const std::uint64_t lcn = fat.ClusterOffset(cluster) / c.ntfsClusterBytes;
        const std::string range = std::to_string(lcn) + "-" + std::to_string(lcn + perFatCluster - 1);
        SCOPED_TRACE("FAT cluster " + std::to_string(cluster) + ", NTFS clusters " + range);
        const CommandResult owner = RunCommand("ntfscluster -c " + range + " " + ShellQuote(image) + " 2>&1");
        EXPECT_NE(owner.output.find("Inode 8 /$BadClus/$DATA($Bad)"), std::string::npos) << owner.output;
        EXPECT_NE(owner.output.find("* one inode found"), std::string::npos) << owner.output;
        for (std::uint64_t n = lcn; n < lcn + perFatCluster; ++n)
            EXPECT_TRUE(n / 8 < bitmap.size() && (bitmap[n / 8] >> (n % 8) & 1)) << "cluster " << n << " is free in $Bitmap";
    }
    // And $Bad lists nothing more: its clusters are exactly these.
    const std::string badStream = RunCommand("ntfsinfo -v -i 8 " + ShellQuote(image) + " 2>&1").output;
    ASSERT_NE(badStream.find("Runlist:"), std::string::npos) << badStream;
    std::uint64_t listed = 0;
    std::istringstream lines(badStream.substr(badStream.find("Runlist:")));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string vcn, where, length;
        if (fields >> vcn >> where >> length && vcn.rfind("0x", 0) == 0 && where != "<HOLE>")
            listed += std::stoull(length, nullptr, 16);
    }
    EXPECT_EQ(listed, bad.size() * perFatCluster) << badStream;
    JudgeMounted(image, dir.path + "/mnt", files);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ToNtfsBadClusters, ::testing::ValuesIn(kBadClusterCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
