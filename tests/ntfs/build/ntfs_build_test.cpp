// Fresh NTFS volumes laid over data placed beforehand, judged by other tools: ntfs-3g mounts
// them and shows every file with its bytes, size, time, attributes and DOS name; The Sleuth
// Kit lists and reads the same; ntfsfix, ntfsresize and ntfsinfo find nothing wrong; our own
// reader walks the same tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "device/volume_device.h"
#include "ntfs/build/ntfs_build.h"
#include "ntfs/build/ntfs_plan.h"
#include "ntfs/directory.h"
#include "ntfs/file_record.h"
#include "ntfs/index.h"
#include "ntfs/ntfs_volume.h"
#include "platform/text.h"
#include "support/command.h"
#include "support/ntfs_image.h"
#include "support/temp_dir.h"

namespace {

// 2021-03-04 05:06:07 UTC in NTFS time; each file's times step away from it.
constexpr std::int64_t kBaseTime = 132593559670000000;
constexpr std::int64_t kSecond = 10000000;

struct PlannedFile {
    std::string path;       // '/'-separated; a folder ends with '/'
    std::string dos;        // the DOS name when it differs from the long one
    std::uint64_t size = 0;
    std::uint32_t fragments = 1;  // runs the data is cut into, with a free cluster between two
    std::uint32_t attributes = 0x20;
    // Checked one by one with a process each (icat, getfattr); in a folder of thousands of
    // names a sample is enough, the listings cover every name.
    bool sampled = true;
};

struct TreeCase {
    friend void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::uint32_t clusterBytes;
    std::uint64_t sizeMiB;
    std::string label;
    std::function<std::vector<PlannedFile>(std::uint32_t clusterBytes)> files;
    // What the tree must make the writer do, so the case tests what it claims to.
    std::size_t extensionRecords = 0;  // at least this many, over all split files
    std::size_t indexBlocks = 0;       // at least this many in one folder
    // Free room cut into pieces of 127 clusters (as a FAT leaves it between files), so
    // $MFT, $LogFile and the rest must be laid in several runs.
    bool scatterFree = false;
    std::size_t mftRuns = 1;  // at least
    // A split file whose attribute list is too long for its base record: in clusters of its own.
    bool attributeListOutside = false;
};

struct Expected {
    std::string path;
    std::string dos;
    bool directory = false;
    std::string bytes;
    std::int64_t modification = 0;
    std::uint32_t attributes = 0;
    bool sampled = true;
};

// Builds the nodes from the planned files, places each file's bytes on the image and marks what
// stays writable: everything but the data and a pretend FAT area at the start.
struct Layout {
    NtfsBuildInput input;
    std::vector<Expected> expected;
};

Layout PlaceTree(const TreeCase& c, const std::string& image)
{
    Layout layout;
    NtfsBuildInput& in = layout.input;
    in.clusterBytes = c.clusterBytes;
    in.volumeSectors = c.sizeMiB * 2048 - 1;  // odd, so the backup boot sector falls in a tail
    in.serial = 0x1234ABCD5678EF01;
    in.label = Utf8ToUtf16(c.label);
    const std::uint64_t gridClusters = in.volumeSectors * 512 / c.clusterBytes;
    in.writable.assign(gridClusters, true);
    // The pretend FAT area: the first 128 KiB, taken now, free after the commit.
    const std::uint64_t fatArea = 128 * 1024 / c.clusterBytes;
    std::fill(in.writable.begin(), in.writable.begin() + static_cast<std::ptrdiff_t>(fatArea), false);

    NtfsBuildNode root;
    root.directory = true;
    root.creationTime = root.modificationTime = root.accessTime = kBaseTime;
    in.nodes.push_back(root);
    std::map<std::string, std::uint32_t> folders {{"", 0}};
    std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
    std::mt19937 random(7);
    std::uint64_t next = fatArea + 16;  // data starts a little after the pretend FAT area

    const std::vector<PlannedFile> planned = c.files(c.clusterBytes);
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const PlannedFile& file = planned[i];
        const bool directory = file.path.ends_with('/');
        const std::string path = directory ? file.path.substr(0, file.path.size() - 1) : file.path;
        const std::size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        NtfsBuildNode node;
        node.name = Utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
        node.dosName = Utf8ToUtf16(file.dos);
        node.directory = directory;
        node.parent = folders.at(parent);
        node.fileAttributes = file.attributes;
        node.modificationTime = kBaseTime + static_cast<std::int64_t>(i) * 3 * kSecond + 1234567;
        node.creationTime = node.modificationTime - 100 * kSecond;
        node.accessTime = node.modificationTime + 100 * kSecond;
        Expected e {path, file.dos, directory, {}, node.modificationTime, file.attributes, file.sampled};
        if (directory) {
            folders[path] = static_cast<std::uint32_t>(in.nodes.size());
        } else {
            node.size = file.size;
            e.bytes.resize(file.size);
            for (char& b : e.bytes)
                b = static_cast<char>(random());
            std::uint64_t clusters = (file.size + c.clusterBytes - 1) / c.clusterBytes;
            const std::uint64_t pieces = std::min<std::uint64_t>(file.fragments, clusters);
            std::uint64_t written = 0;
            for (std::uint64_t p = 0; p < pieces; ++p) {
                const std::uint64_t length = clusters / pieces + (p < clusters % pieces ? 1 : 0);
                node.runs.push_back({next, length});
                for (std::uint64_t k = next; k < next + length; ++k)
                    in.writable[k] = false;
                const std::uint64_t bytes = std::min<std::uint64_t>(length * c.clusterBytes, file.size - written);
                out.seekp(static_cast<std::streamoff>(next * c.clusterBytes));
                out.write(e.bytes.data() + written, static_cast<std::streamsize>(bytes));
                written += bytes;
                next += length + (pieces > 1 ? 1 : 0);
            }
        }
        in.nodes.push_back(std::move(node));
        layout.expected.push_back(std::move(e));
    }
    if (c.scatterFree) {
        for (std::uint64_t k = fatArea; k < gridClusters; k += 128)
            in.writable[k] = false;
    }
    return layout;
}

// Builds the volume: plan, write, read back, then the two boot sectors.
void BuildVolume(const TreeCase& c, const NtfsBuildInput& in, const std::string& image)
{
    NtfsPlanResult planned = PlanNtfs(in);
    ASSERT_TRUE(planned.plan) << planned.refusal;
    std::size_t extensions = 0, blocks = 0;
    bool listOutside = false;
    for (const auto& [node, split] : planned.plan->split) {
        extensions += split.pieceRun.size();
        listOutside = listOutside || !split.residentList;
    }
    EXPECT_EQ(listOutside, c.attributeListOutside);
    for (const auto& [node, folder] : planned.plan->large)
        blocks = std::max<std::size_t>(blocks, folder.blocks);
    EXPECT_GE(extensions, c.extensionRecords);
    EXPECT_GE(blocks, c.indexBlocks);
    EXPECT_GE(planned.plan->mft.size(), c.mftRuns);
    EXPECT_LE(planned.bytesNeeded, planned.bytesFree);
    CVolumeDevice device(image);
    ASSERT_TRUE(device.Open());
    WriteNtfsMetadata(*planned.plan, device, nullptr);
    VerifyNtfsMetadata(*planned.plan, device, nullptr);
    const auto boot = NtfsBootSector(*planned.plan);
    ASSERT_TRUE(device.WriteSectors(boot.data(), NtfsBackupBootSector(*planned.plan), 1));
    ASSERT_TRUE(device.WriteSectors(boot.data(), 0, 1));
    ASSERT_TRUE(device.Flush());
}

std::set<std::string> ExpectedPaths(const std::vector<Expected>& expected)
{
    std::set<std::string> paths;
    for (const Expected& e : expected)
        paths.insert(e.path);
    return paths;
}

void ReaderWalk(CNTFSVolume& volume, CFileRecord& dir, const std::string& prefix, std::set<std::string>& paths,
                int depth = 0)
{
    ASSERT_LT(depth, 64);
    IndexDamage damage;
    ForEachIndexEntry(
        dir,
        [&](CIndexEntry& entry) {
            const std::uint64_t n = entry.GetRecordNumber();
            if (n < 16 || entry.NameSpace() == 2)
                return true;
            const std::string path = prefix + Utf16ToUtf8(entry.GetFileName());
            paths.insert(path);
            CFileRecord child(&volume);
            child.attrMask = 0x387 | 0x400;
            const bool parsed = child.ParseFileRecord(n) && child.ParseAttrs();
            EXPECT_TRUE(parsed) << path;
            if (parsed && child.IsDirectory()) {
                ReaderWalk(volume, child, path + "/", paths, depth + 1);
            } else if (parsed) {
                // A split file's pieces, joined through its attribute list, map all its clusters.
                CAttrBase* data = child.FindUnnamedData();
                EXPECT_TRUE(data && data->IsDataRunOK()) << path;
                if (data && data->IsNonResident()) {
                    std::uint64_t allocated = 0;
                    data->GetDataSize(&allocated);
                    std::uint64_t mapped = 0;
                    for (DataRun_Entry* run : static_cast<CAttrNonResident*>(data)->runs)
                        mapped += run->clusters;
                    EXPECT_EQ(mapped * volume.clusterSize, allocated) << path;
                }
            }
            return true;
        },
        &damage);
    EXPECT_FALSE(damage) << prefix << ": " << damage.detail;
}

void JudgeWithNtfsTools(const std::string& image)
{
    const std::string q = ShellQuote(image);
    CommandResult fix = RunCommand("ntfsfix --no-action " + q + " 2>&1");
    EXPECT_EQ(fix.status, 0) << fix.output;
    EXPECT_EQ(fix.output.find("rror"), std::string::npos) << fix.output;
    CommandResult resize = RunCommand("ntfsresize --info --force --no-action " + q + " 2>&1");
    EXPECT_EQ(resize.status, 0) << resize.output;
    for (int record : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 24, 25, 26}) {
        CommandResult info = RunCommand("ntfsinfo -v -i " + std::to_string(record) + " " + q + " 2>&1");
        EXPECT_EQ(info.status, 0) << "record " << record << ": " << info.output;
        EXPECT_EQ(info.output.find("rror"), std::string::npos) << "record " << record << ": " << info.output;
    }
}

void JudgeWithSleuthKit(const std::string& image, const std::vector<Expected>& expected)
{
    const std::string q = ShellQuote(image);
    EXPECT_EQ(RunCommand("fsstat " + q + " >/dev/null").status, 0);
    CommandResult fls = RunCommand("fls -r -p -u " + q);
    ASSERT_EQ(fls.status, 0);
    std::map<std::string, std::string> inodes;
    std::istringstream lines(fls.output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string path = line.substr(tab + 1);
        const std::size_t space = line.rfind(' ', tab);
        const std::string inode = line.substr(space + 1, line.find('-', space) - space - 1);
        if (path.starts_with("$") )
            continue;
        inodes[path] = inode;
    }
    std::set<std::string> listed;
    for (const auto& [path, inode] : inodes)
        listed.insert(path);
    EXPECT_EQ(listed, ExpectedPaths(expected));
    for (const Expected& e : expected) {
        if (e.directory || !e.sampled || !inodes.count(e.path))
            continue;
        CommandResult icat = RunCommand("icat " + q + " " + inodes[e.path]);
        EXPECT_TRUE(icat.output == e.bytes) << e.path << ": icat reads other bytes";
    }
}

void JudgeWithOurReader(const std::string& image, const std::vector<Expected>& expected)
{
    CVolumeDevice device(image);
    ASSERT_TRUE(device.Open());
    CNTFSVolume volume(&device);
    ASSERT_TRUE(volume.IsRecognised());
    CFileRecord root(&volume);
    root.attrMask = 0x307 | 0x400;
    ASSERT_TRUE(root.ParseFileRecord(5));
    ASSERT_TRUE(root.ParseAttrs());
    std::set<std::string> paths;
    ReaderWalk(volume, root, "", paths);
    EXPECT_EQ(paths, ExpectedPaths(expected));
}

void JudgeMounted(const std::string& image, const std::string& mountPoint, const std::vector<Expected>& expected)
{
    ASSERT_EQ(RunCommand("ntfs-3g " + ShellQuote(image) + " " + ShellQuote(mountPoint)).status, 0);
    std::set<std::string> found;
    std::istringstream lines(RunCommand("cd " + ShellQuote(mountPoint) + " && find . -mindepth 1 -printf '%P\\n'").output);
    for (std::string line; std::getline(lines, line);)
        found.insert(line);
    EXPECT_EQ(found, ExpectedPaths(expected));
    for (const Expected& e : expected) {
        const std::string full = mountPoint + "/" + e.path;
        struct stat st {};
        ASSERT_EQ(::stat(full.c_str(), &st), 0) << e.path;
        EXPECT_EQ(S_ISDIR(st.st_mode), e.directory) << e.path;
        const std::int64_t unixTime = (e.modification - 116444736000000000) / kSecond;
        const std::int64_t nanos = (e.modification % kSecond) * 100;
        EXPECT_EQ(st.st_mtim.tv_sec, unixTime) << e.path;
        EXPECT_EQ(st.st_mtim.tv_nsec, nanos) << e.path;
        if (!e.directory) {
            EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), e.bytes.size()) << e.path;
            std::ifstream in(full, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(bytes == e.bytes) << e.path << ": bytes differ";
        }
        if (e.sampled && (e.attributes != 0x20 || !e.dos.empty())) {
            CommandResult attr = RunCommand("getfattr --only-values -n system.ntfs_attrib_be " + ShellQuote(full) +
                                            " 2>/dev/null | od -An -tx1 | tr -d ' \\n'");
            char want[16];
            const std::uint32_t flags = e.attributes | (e.directory ? 0x10u : 0u);
            std::snprintf(want, sizeof want, "%08x", flags);
            EXPECT_EQ(attr.output, want) << e.path;
            CommandResult dos = RunCommand("getfattr --only-values -n system.ntfs_dos_name " + ShellQuote(full) +
                                           " 2>/dev/null");
            // A name that is its own DOS name reads back as that name.
            const std::string name = e.path.substr(e.path.rfind('/') + 1);
            EXPECT_EQ(dos.output, e.dos.empty() ? name : e.dos) << e.path;
        }
    }
    EXPECT_EQ(RunCommand("umount " + ShellQuote(mountPoint)).status, 0);
}

std::string Name(const char* prefix, int i)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%05d.data", prefix, i);
    return name;
}

std::vector<PlannedFile> MixedTree(std::uint32_t cb)
{
    return {
        {"empty.txt", "", 0},
        {"one.bin", "", 1},
        {"almost.bin", "", cb - 1u},
        {"fragments.bin", "FRAGME~1.BIN", 9u * cb + 5, 5},
        {"A long file name with spaces.txt", "ALONGF~1.TXT", 3000},
        {"ünïcødé €uro.txt", "UNICOD~1.TXT", 777},
        {"readme.txt", "README.TXT", 12},
        {"READONLY.TXT", "", 5, 1, 0x21},
        {"HIDDEN.SYS", "", 5, 1, 0x26},
        {"Docs/", "DOCS", 0, 1, 0x10},
        {"Docs/Notes about things.md", "NOTESA~1.MD", 2 * cb},
        {"a/", "A", 0, 1, 0x10},
        {"a/B/", "", 0, 1, 0x10},
        {"a/B/c/", "C", 0, 1, 0x10},
        {"a/B/c/D/", "", 0, 1, 0x10},
        {"a/B/c/D/e/", "E", 0, 1, 0x10},
        {"a/B/c/D/e/DEEP.TXT", "", 100},
        {"EMPTYDIR/", "", 0, 1, 0x10},
    };
}

// Several thousand names (each with a DOS name too), so the index has blocks on two levels.
std::vector<PlannedFile> BigFolder(std::uint32_t)
{
    std::vector<PlannedFile> files {{"Many entries/", "MANYEN~1", 0, 1, 0x10}};
    for (int i = 0; i < 3000; ++i) {
        char dos[16];
        std::snprintf(dos, sizeof dos, "EN%04X~1.DAT", i);
        const bool sampled = i % 300 == 0;
        files.push_back({"Many entries/" + Name("Entry number ", i), dos, sampled ? 100u : 0u, 1, 0x20, sampled});
    }
    // Names whose order depends on the upper-case table beyond ASCII: every lookup by name
    // goes down the tree in the order ntfs-3g reads from the volume's own $UpCase.
    for (const char* name : {"Ärger", "ärger 2", "Émile", "ωmega", "Ωmega 2", "Ÿes", "ÿes 2", "日本語", "Ǆ digraph"})
        files.push_back({std::string("Many entries/") + name, "", 1});
    files.push_back({"after.txt", "", 10});
    return files;
}

// Hundreds of small files in a few folders, beside the mixed tree.
std::vector<PlannedFile> ManyFiles(std::uint32_t cb)
{
    std::vector<PlannedFile> files = MixedTree(cb);
    for (int d = 0; d < 3; ++d) {
        const std::string folder = "Folder " + std::to_string(d);
        files.push_back({folder + "/", "FOLDER~" + std::to_string(d + 1), 0, 1, 0x10});
        for (int i = 0; i < 100; ++i)
            files.push_back({folder + "/" + Name("f", i), "", static_cast<std::uint64_t>(i * 37), 1, 0x20, i % 25 == 0});
    }
    return files;
}

// A file in so many pieces that its run list needs extension records.
std::vector<PlannedFile> Scattered(std::uint32_t cb)
{
    const std::uint32_t pieces = cb >= 4096 ? 800 : 1500;
    return {{"scattered.bin", "", pieces * std::uint64_t {cb}, pieces}, {"small.txt", "", 3}};
}

// So many pieces that even the list of the extension records outgrows the base record.
std::vector<PlannedFile> VeryScattered(std::uint32_t cb)
{
    constexpr std::uint32_t kPieces = 9000;
    return {{"Very scattered file.bin", "VERYSC~1.BIN", kPieces * std::uint64_t {cb}, kPieces}, {"small.txt", "", 3}};
}

const TreeCase kCases[] = {
    {"mixed_4096", 4096, 8, "QVX DATA", MixedTree},
    {"mixed_1024_nolabel", 1024, 6, "", MixedTree},
    {"mixed_2048", 2048, 6, "Ünïcode", MixedTree},
    // 6,000 names: some 170 leaf blocks under a level of a few blocks.
    {"big_folder_512", 512, 8, "MANY", BigFolder, 0, 150},
    {"scattered_512", 512, 6, "", Scattered, 3},
    {"scattered_4096", 4096, 16, "FRAG", Scattered, 2},
    {"attribute_list_outside_512", 512, 16, "", VeryScattered, 25, 0, false, 1, true},
    {"metadata_in_pieces_512", 512, 8, "PIECES", ManyFiles, 0, 0, true, 4},
};

class NtfsBuildJudged : public ::testing::TestWithParam<TreeCase> {};

TEST_P(NtfsBuildJudged, OtherToolsReadEveryFile)
{
    if (!CanMakeNtfsImages() || !HasProgram("fls") || !HasProgram("ntfsfix") || !HasProgram("getfattr"))
        GTEST_SKIP() << "needs root, FUSE, ntfs-3g, ntfsprogs, attr and The Sleuth Kit";
    const TreeCase& c = GetParam();
    TempDir dir("quorvex-nbuild");
    const std::string image = dir.path + "/volume.img";
    const std::string mountPoint = dir.path + "/mnt";
    // The image is the volume: its last sector is where the backup boot sector goes.
    const std::uint64_t bytes = (c.sizeMiB * 2048 - 1) * 512;
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(bytes) + " " + ShellQuote(image) + " && mkdir " +
                         ShellQuote(mountPoint)).status,
              0);
    // What a FAT volume leaves in its own areas: not zeros.
    ASSERT_EQ(RunCommand("head -c 131072 /dev/urandom | dd of=" + ShellQuote(image) + " conv=notrunc 2>/dev/null").status, 0);
    Layout layout = PlaceTree(c, image);
    BuildVolume(c, layout.input, image);
    if (HasFatalFailure())
        return;
    JudgeWithNtfsTools(image);
    JudgeWithSleuthKit(image, layout.expected);
    JudgeWithOurReader(image, layout.expected);
    JudgeMounted(image, mountPoint, layout.expected);
    // After ntfs-3g wrote to it (the clean unmount), the tools still find nothing wrong.
    JudgeWithNtfsTools(image);
}

INSTANTIATE_TEST_SUITE_P(Trees, NtfsBuildJudged, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::function<void(NtfsBuildInput&)> damage;
    const char* words;  // in the refusal
};

NtfsBuildInput SmallValidInput()
{
    NtfsBuildInput in;
    in.clusterBytes = 4096;
    in.volumeSectors = 16 * 2048 - 1;
    in.writable.assign(in.volumeSectors / 8, true);
    std::fill(in.writable.begin(), in.writable.begin() + 40, false);
    NtfsBuildNode root;
    root.directory = true;
    in.nodes.push_back(root);
    NtfsBuildNode file;
    file.name = u"FILE.TXT";
    file.size = 5000;
    file.runs = {{20, 2}};
    in.nodes.push_back(file);
    return in;
}

const RefusalCase kRefusals[] = {
    {"too_little_room",
     [](NtfsBuildInput& in) {
         // 1 MiB free: less than $LogFile and $UpCase alone.
         std::fill(in.writable.begin(), in.writable.end(), false);
         std::fill(in.writable.begin() + 100, in.writable.begin() + 356, true);
     },
     "too little free room"},
    {"backup_boot_sector_in_use",
     [](NtfsBuildInput& in) {
         in.volumeSectors = 16 * 2048;
         in.writable.back() = false;
     },
     "last sector"},
    {"same_name_twice",
     [](NtfsBuildInput& in) {
         NtfsBuildNode twin = in.nodes[1];
         twin.runs = {{30, 2}};
         in.nodes.push_back(twin);
     },
     "twice"},
    {"same_name_but_for_case",
     [](NtfsBuildInput& in) {
         NtfsBuildNode twin = in.nodes[1];
         twin.name = u"file.txt";
         twin.runs = {{30, 2}};
         in.nodes.push_back(twin);
     },
     "twice"},
    {"system_file_name_in_root", [](NtfsBuildInput& in) { in.nodes[1].name = u"$mft"; }, "twice"},
    {"slash_in_name", [](NtfsBuildInput& in) { in.nodes[1].name = u"a/b"; }, "cannot be held"},
    {"data_past_the_volume", [](NtfsBuildInput& in) { in.nodes[1].runs = {{16 * 256 - 1, 2}}; }, "cannot hold"},
    {"size_and_runs_differ", [](NtfsBuildInput& in) { in.nodes[1].size = 9000; }, "does not match"},
    {"list_of_pieces_past_what_ntfs_reads",
     [](NtfsBuildInput& in) {
         // 2.6 million one-cluster runs: over 8,192 extension records, an attribute list of
         // more than 256 KiB.
         constexpr std::uint64_t kRuns = 2'600'000;
         in.clusterBytes = 512;
         in.volumeSectors = 2 * kRuns + 65536;
         in.writable.assign(in.volumeSectors, true);
         in.nodes[1].runs.clear();
         for (std::uint64_t r = 0; r < kRuns; ++r)
             in.nodes[1].runs.push_back({64 + 2 * r, 1});
         in.nodes[1].size = kRuns * 512;
     },
     "too many pieces"},
    {"bad_cluster_under_the_backup_boot_sector",
     [](NtfsBuildInput& in) {
         in.volumeSectors = 16 * 2048;
         in.writable.resize(in.volumeSectors / 8, false);
         in.badClusters = {{in.volumeSectors / 8 - 1, 1}};
     },
     "boot sector, is in a cluster marked bad"},
    {"bad_clusters_in_the_boot_region", [](NtfsBuildInput& in) { in.badClusters = {{1, 1}}; }, "marked bad"},
    {"bad_clusters_out_of_order", [](NtfsBuildInput& in) { in.badClusters = {{300, 1}, {200, 1}}; }, "marked bad"},
    {"bad_clusters_in_too_many_places",
     [](NtfsBuildInput& in) {
         for (std::uint64_t c = 100; c < 3000; c += 10)
             in.badClusters.push_back({c, 1});
     },
     "marked bad in 290 places"},
};

class NtfsBuildRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NtfsBuildRefusal, RefusesBeforeAnyWrite)
{
    NtfsBuildInput valid = SmallValidInput();
    ASSERT_TRUE(PlanNtfs(valid).plan) << PlanNtfs(valid).refusal;
    NtfsBuildInput in = SmallValidInput();
    GetParam().damage(in);
    NtfsPlanResult r = PlanNtfs(in);
    EXPECT_EQ(r.plan, nullptr);
    EXPECT_NE(r.refusal.find(GetParam().words), std::string::npos) << r.refusal;
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsBuildRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NtfsBuildRoom, RefusalSaysTheRoomNeededAndThere)
{
    NtfsBuildInput in = SmallValidInput();
    std::fill(in.writable.begin(), in.writable.end(), false);
    std::fill(in.writable.begin() + 100, in.writable.begin() + 356, true);
    NtfsPlanResult r = PlanNtfs(in);
    EXPECT_GT(r.bytesNeeded, r.bytesFree);
    EXPECT_EQ(r.bytesFree, 256u * 4096);
}

}  // namespace
