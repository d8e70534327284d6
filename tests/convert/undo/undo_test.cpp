// The way back from FAT32 to NTFS on real volumes, judged by ntfs-3g, The Sleuth Kit,
// fsck.fat and mtools: a conversion with --keep-undo leaves NTFSUNDO.BIN and undo turns the
// volume back into the NTFS volume it was; a volume changed since, without an undo file or
// with a damaged one is refused with nothing written; a volume that cannot keep an undo file
// is refused before the conversion's first write; drop-undo gives the file's room to FAT32.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <functional>

#include "convert/undo/undo.h"
#include "support/power_cut.h"
#include "support/undo_support.h"
#include "support/temp_dir.h"

namespace {

using namespace undo_test;

constexpr const char* kUndoPath = "/NTFSUNDO.BIN";

std::string Mtools(const std::string& command)
{
    return MtoolsEnv() + command;
}

// The bytes of a file besides the FAT volume, for mcopy to put on it.
std::string LocalFile(const std::string& dir, const std::string& text)
{
    const std::string path = dir + "/local.txt";
    WriteWhole(path, text);
    return ShellQuote(path);
}

// Every sector of `b` that differs from `a`.
std::vector<std::uint64_t> SectorsThatDiffer(const std::string& a, const std::string& b)
{
    std::vector<std::uint64_t> sectors;
    for (std::uint64_t s = 0; (s + 1) * kSector <= std::min(a.size(), b.size()); ++s)
        if (a.compare(s * kSector, kSector, b, s * kSector, kSector) != 0)
            sectors.push_back(s);
    return sectors;
}

// ---------------------------------------------------------------------------------------------
// The round trip.

struct Volume {
    friend void PrintTo(const Volume& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::uint32_t sizeMiB;
    std::uint32_t cluster;
    const char* fill;
    std::uint32_t grownFromMiB = 0;
};

class UndoRoundTrip : public ::testing::TestWithParam<Volume> {
    void SetUp() override
    {
        if (!CanJudgeUndo())
            GTEST_SKIP() << kNeeds;
    }
};

TEST_P(UndoRoundTrip, TheUndoFileIsOnFat32AndUndoGivesBackTheNtfsVolumeItWas)
{
    const Volume& v = GetParam();
    Converted c = MakeConverted(v.sizeMiB, v.cluster, v.fill, v.grownFromMiB);
    ASSERT_EQ(c.error, "");
    NtfsImage& image = *c.image;
    const std::string target = ShellQuote(image.image);
    WriteWhole(image.image, c.kept);

    // FAT32 holds every file and, in the root, the hidden, system, read-only undo file.
    EXPECT_EQ(FsckProblems(image.image), "");
    Contents fat = FatContents(image.image);
    EXPECT_EQ(fat.erase(kUndoPath), 1u) << "mtools does not read NTFSUNDO.BIN";
    EXPECT_TRUE(fat == c.original.files) << "FAT32 lost or changed files";
    const std::string flags = FatAttributes(image.image, kUndoPath);
    for (char flag : {'H', 'S', 'R'})
        EXPECT_NE(flags.find(flag), std::string::npos) << "NTFSUNDO.BIN lacks " << flag << ": " << flags;

    // Every cluster NTFS uses behind FAT cluster 2 is taken on FAT32 (a file's data or the undo
    // file's chain): a file written to FAT32 would otherwise land on the NTFS volume's own.
    const std::uint64_t ncb = c.original.clusterBytes, fcb = FatClusterBytes(c.kept);
    const std::uint64_t dataStart = FatClusterOffset(c.kept, 2), fatStart = Le(c.kept, 14, 2) * kSector;
    std::uint64_t exposed = 0, firstExposed = 0;
    for (std::uint64_t lcn = 0; lcn < c.original.bitmap.size() * 8 && (lcn + 1) * ncb <= c.kept.size(); ++lcn) {
        if (!(static_cast<unsigned char>(c.original.bitmap[lcn / 8]) >> (lcn % 8) & 1))
            continue;
        for (std::uint64_t at = lcn * ncb; at < (lcn + 1) * ncb; at += std::min(ncb, fcb)) {
            if (at < dataStart + fcb)
                continue;  // the boot area, the FATs and the root's first cluster: written over
            const std::uint64_t fatCluster = (at - dataStart) / fcb + 2;
            if ((Le(c.kept, fatStart + fatCluster * 4, 4) & 0x0FFFFFFF) == 0 && exposed++ == 0)
                firstExposed = lcn;
        }
    }
    EXPECT_EQ(exposed, 0u) << "NTFS clusters FAT32 counts free, the first " << firstExposed;

    // A dry run and a "no" write nothing.
    CliRun dry = Cli("undo --dry-run " + target);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("Undo file:"), std::string::npos) << dry.out;
    EXPECT_TRUE(ReadWholeFile(image.image) == c.kept) << "a dry run wrote";
    CliRun no = Cli("undo " + target, "n\n");
    EXPECT_NE(no.status, 0);
    EXPECT_TRUE(ReadWholeFile(image.image) == c.kept) << "an undo answered no wrote";

    CliRun undo = Cli("undo --yes " + target);
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_NE(undo.out.find(kUndoDoneText), std::string::npos) << undo.out;
    EXPECT_EQ(RoundTripProblems(c.original, image), "");
}

// FAT32 keeps the NTFS cluster where the volume has enough of them for FAT32, and splits each
// NTFS cluster into smaller FAT32 clusters where it has not.
INSTANTIATE_TEST_SUITE_P(
    Volumes, UndoRoundTrip,
    ::testing::Values(Volume {"512-byte clusters", 40, 512, kMixedFill},
                      Volume {"512-byte clusters, every file where the FATs go", 256, 512, kEarlyFill, 6},
                      Volume {"4 KiB clusters", 272, 4096, kLightFill},
                      Volume {"4 KiB clusters split in eight", 40, 4096, kMixedFill},
                      Volume {"64 KiB clusters split in sixty-four", 96, 65536, kMixedFill},
                      Volume {"2 MiB clusters split", 96, 2 * 1024 * 1024, kMixedFill}),
    [](const ::testing::TestParamInfo<Volume>& info) { return TestName(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Refusals of undo: nothing written, and the message says why.

struct Change {
    friend void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }
    const char* name;
    bool plain;  // starts from the conversion without an undo file
    // Changes the FAT32 volume `image` (its bytes `bytes`, `dir` a folder to work in).
    std::function<bool(const std::string& image, std::string& bytes, const std::string& dir)> apply;
    const char* said;
};

bool Shell(const std::string& command)
{
    return RunCommand(command + " >/dev/null 2>&1").status == 0;
}

// Flips one byte of the undo file's `index`-th cluster, `at` bytes into it.
bool FlipInUndoFile(const std::string& image, std::string& bytes, std::size_t index, std::uint64_t at)
{
    const std::vector<std::uint32_t> chain = FatChain(image, kUndoPath);
    if (chain.size() <= index)
        return false;
    const std::uint64_t offset = FatClusterOffset(bytes, chain[index]) + at;
    bytes.at(offset) = static_cast<char>(bytes.at(offset) ^ 0x10);
    WriteWhole(image, bytes);
    return true;
}

const Change kChanges[] = {
    {"a file added", false,
     [](const std::string& image, std::string&, const std::string& dir) {
         return Shell(Mtools("mcopy -i " + ShellQuote(image) + " " + LocalFile(dir, "new\n") + " ::/docs/added.txt"));
     },
     "was changed after the conversion"},
    {"a folder made", false,
     [](const std::string& image, std::string&, const std::string&) {
         return Shell(Mtools("mmd -i " + ShellQuote(image) + " ::/newdir"));
     },
     "was changed after the conversion"},
    {"a file deleted", false,
     [](const std::string& image, std::string&, const std::string&) {
         return Shell(Mtools("mdel -i " + ShellQuote(image) + " ::/docs/tiny.txt"));
     },
     "was changed after the conversion"},
    {"a file in the root deleted", false,
     [](const std::string& image, std::string&, const std::string&) {
         return Shell(Mtools("mdel -i " + ShellQuote(image) + " '::/In The Root.txt'"));
     },
     "was changed after the conversion"},
    {"a file renamed", false,
     [](const std::string& image, std::string&, const std::string&) {
         return Shell(Mtools("mren -i " + ShellQuote(image) + " ::/docs/tiny.txt ::/docs/renamed.txt"));
     },
     "was changed after the conversion"},
    {"a file written over", false,
     [](const std::string& image, std::string&, const std::string& dir) {
         return Shell(Mtools("mcopy -o -i " + ShellQuote(image) + " " + LocalFile(dir, "other bytes, and more of them\n") +
                             " ::/docs/tiny.txt"));
     },
     "was changed after the conversion"},
    {"the undo file's header damaged", false,
     [](const std::string& image, std::string& bytes, const std::string&) {
         return FlipInUndoFile(image, bytes, 0, 20);
     },
     "is damaged"},
    {"the undo file's list of payload runs damaged", false,
     [](const std::string& image, std::string& bytes, const std::string&) {
         return FlipInUndoFile(image, bytes, 0, 64);
     },
     "is damaged"},
    {"the undo file's payload damaged", false,
     [](const std::string& image, std::string& bytes, const std::string&) {
         return FlipInUndoFile(image, bytes, 1, 40);
     },
     "is damaged"},
    {"the undo file deleted", false,
     [](const std::string& image, std::string&, const std::string&) {
         return Shell(Mtools("mattrib -i " + ShellQuote(image) + " -r -s -h ::/NTFSUNDO.BIN")) &&
                Shell(Mtools("mdel -i " + ShellQuote(image) + " ::/NTFSUNDO.BIN"));
     },
     "holds no undo file"},
    {"converted without an undo file", true,
     [](const std::string&, std::string&, const std::string&) { return true; }, "holds no undo file"},
};

class UndoRefusal : public ::testing::TestWithParam<Change> {
public:
    static void SetUpTestSuite()
    {
        if (CanJudgeUndo())
            volume = new Converted(MakeConverted(40, 4096, kMixedFill));
    }
    static void TearDownTestSuite()
    {
        delete volume;
        volume = nullptr;
    }
    void SetUp() override
    {
        if (!CanJudgeUndo())
            GTEST_SKIP() << kNeeds;
        ASSERT_TRUE(volume);
        ASSERT_EQ(volume->error, "");
    }
    static Converted* volume;
};
Converted* UndoRefusal::volume = nullptr;

TEST_P(UndoRefusal, NothingIsWrittenAndTheMessageSaysWhy)
{
    const Change& change = GetParam();
    const std::string& image = volume->image->image;
    std::string bytes = change.plain ? volume->plain : volume->kept;
    WriteWhole(image, bytes);
    ASSERT_TRUE(change.apply(image, bytes, volume->image->dir)) << "the change could not be made";
    bytes = ReadWholeFile(image);
    if (!change.plain) {
        ASSERT_FALSE(bytes == volume->kept) << "nothing changed";
    }

    for (const char* command : {"undo --dry-run ", "undo --yes "}) {
        SCOPED_TRACE(command);
        CliRun r = Cli(command + ShellQuote(image));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(change.said), std::string::npos) << r.err;
        EXPECT_TRUE(ReadWholeFile(image) == bytes) << "a refused undo changed the volume";
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, UndoRefusal, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) { return TestName(info.param.name); });

TEST(UndoElsewhere, AnNtfsVolumeAndAnEmptyFat32VolumeHoldNoUndoFile)
{
    if (!CanJudgeUndo() || !HasProgram("mkfs.fat"))
        GTEST_SKIP() << kNeeds;
    NtfsImage ntfs(24, 4096);
    ASSERT_TRUE(ntfs.Made());
    const TempDir dir("qvx-undo-fat");
    ASSERT_FALSE(dir.path.empty());
    const std::string fat = dir.path + "/fat.img";
    ASSERT_TRUE(Shell("truncate -s 40M " + ShellQuote(fat) + " && mkfs.fat -F 32 " + ShellQuote(fat)));
    for (const std::string& image : {ntfs.image, fat}) {
        SCOPED_TRACE(image);
        const std::string bytes = ReadWholeFile(image);
        for (const char* command : {"undo --yes ", "drop-undo --yes "}) {
            CliRun r = Cli(command + ShellQuote(image));
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_NE(r.err.find("holds no undo file"), std::string::npos) << command << r.err;
            EXPECT_TRUE(ReadWholeFile(image) == bytes) << command;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Volumes that cannot keep an undo file: refused before the conversion's first write.

using CountingDevice = PowerCut<CVolumeDevice>;
constexpr std::uint64_t kNoCut = ~std::uint64_t {0};

// The conversion with --keep-undo through the driver: its failure and the writes it made.
std::pair<std::string, std::uint64_t> KeepUndoRun(const std::string& image)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    CountingDevice device(kNoCut, handle);
    RecordingProgress progress;
    ConversionOptions options;
    options.keepUndo = true;
    std::string error = "(converted)";
    try {
        ConvertNtfsToFat32(device, handle, &progress, options);
    } catch (const SimpleException& e) {
        error = e.message;
    }
    ReleaseVolume(handle);
    return {error, device.writeCount};
}

// The data of a sparse file with where each stretch lies: a large image compared without
// reading its holes.
std::string SparseData(const std::string& path)
{
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return data;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    for (off_t at = 0; at < end;) {
        const off_t start = ::lseek(fd, at, SEEK_DATA);
        if (start < 0)
            break;
        const off_t stop = ::lseek(fd, start, SEEK_HOLE);
        std::string piece(static_cast<std::size_t>(stop - start), '\0');
        if (::pread(fd, piece.data(), piece.size(), start) != static_cast<ssize_t>(piece.size()))
            break;
        data += std::to_string(start) + ":" + std::to_string(stop - start) + ":" + piece;
        at = stop;
    }
    ::close(fd);
    return data;
}

// The "Undo file:" line of a dry run.
std::string UndoLine(const std::string& out)
{
    const auto at = out.find("Undo file:");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// --keep-undo on `image` is refused with nothing written, and the plain dry run says why.
void ExpectKeepUndoRefused(const std::string& image, const std::string& said)
{
    const std::string target = ShellQuote(image);
    CliRun dry = Cli("convert --dry-run " + target);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(UndoLine(dry.out).find("cannot be kept"), std::string::npos) << dry.out;
    EXPECT_NE(UndoLine(dry.out).find(said), std::string::npos) << dry.out;

    const std::string before = SparseData(image);
    const auto [error, writes] = KeepUndoRun(image);
    EXPECT_NE(error, "(converted)");
    EXPECT_NE(error.find(said), std::string::npos) << error;
    EXPECT_EQ(writes, 0u) << "the refusal came after a write";
    CliRun r = Cli("convert --yes --keep-undo " + target);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_TRUE(SparseData(image) == before) << "a refused conversion changed the volume";
}

class KeepUndoRefusal : public ::testing::Test {
    void SetUp() override
    {
        if (!CanJudgeUndo())
            GTEST_SKIP() << kNeeds;
    }
};

TEST_F(KeepUndoRefusal, AVolumeWhoseClusterMustGrowIsRefused)
{
    // 33 GiB in 512-byte clusters are more clusters than FAT32 can count.
    NtfsImage image(33 * 1024, 512, "GROW");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill("mkdir docs && for i in $(seq 1 20); do head -c $((i * 3000)) /dev/urandom > docs/f$i.bin; done"));
    ASSERT_TRUE(image.Unmount());
    CliRun dry = Cli("convert --dry-run " + ShellQuote(image.image));
    ASSERT_NE(dry.out.find("512 bytes (NTFS) -> 1024 bytes (FAT32)"), std::string::npos) << dry.out;
    ExpectKeepUndoRefused(image.image, "");
}

TEST_F(KeepUndoRefusal, AFileOfTheUndoFilesShortNameInTheRootIsRefused)
{
    for (const char* name : {"NTFSUNDO.BIN", "ntfsundo.bin"}) {
        SCOPED_TRACE(name);
        NtfsImage image(40, 512);
        ASSERT_TRUE(image.Made() && image.Mount());
        ASSERT_TRUE(image.Fill(std::string("echo mine > ") + name + " && mkdir d && echo x > d/f.txt"));
        ASSERT_TRUE(image.Unmount());
        ExpectKeepUndoRefused(image.image, "");
        // Without the undo file it converts, and the user's file is there.
        CliRun plain = Cli("convert --yes " + ShellQuote(image.image));
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(FsckProblems(image.image), "");
        EXPECT_EQ(FatFile(image.image, std::string("/") + name), "mine\n");
    }
}

// The volume `base` with one more file of `bytes` bytes, written through ntfs-3g.
bool TopUp(NtfsImage& image, const std::string& base, std::uint64_t bytes)
{
    WriteWhole(image.image, base);
    if (!image.Mount())
        return false;
    const bool written = image.Fill("head -c " + std::to_string(bytes) + " /dev/urandom > topup.bin");
    return image.Unmount() && written;
}

TEST_F(KeepUndoRefusal, AVolumeTooFullForTheUndoFileIsRefusedAndConvertsWithoutIt)
{
    // A volume that converts but has no room for the undo file as well, found by growing one
    // file: too small leaves room for both, too large leaves none for the conversion.
    NtfsImage image(40, 4096);
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill(kMixedFill));
    ASSERT_TRUE(image.Unmount());
    const std::string base = ReadWholeFile(image.image);
    std::uint64_t low = 0, high = 40ull << 20;  // bytes of the top-up file
    std::string found;
    for (int step = 0; step < 24 && found.empty() && high - low > 4096; ++step) {
        const std::uint64_t mid = (low + high) / 2 / 4096 * 4096;
        if (!TopUp(image, base, mid)) {
            high = mid;
            continue;
        }
        CliRun dry = Cli("convert --dry-run " + ShellQuote(image.image));
        if (dry.status != 0)
            high = mid;
        else if (UndoLine(dry.out).find("cannot be kept") != std::string::npos)
            found = ReadWholeFile(image.image);
        else
            low = mid;
    }
    ASSERT_FALSE(found.empty()) << "no volume converts without the undo file but not with it";
    ExpectKeepUndoRefused(image.image, "too little free space");
    image.Mount();
    const Contents files = MountedContents(image.mountPoint);
    image.Unmount();
    CliRun plain = Cli("convert --yes " + ShellQuote(image.image));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(FsckProblems(image.image), "");
    EXPECT_TRUE(FatContents(image.image) == files);
}

// ---------------------------------------------------------------------------------------------
// drop-undo.

class DropUndo : public ::testing::Test {
    void SetUp() override
    {
        if (!CanJudgeUndo())
            GTEST_SKIP() << kNeeds;
    }
};

// The sectors of the FAT32 root directory, followed through the FAT in `bytes`.
std::vector<std::uint64_t> RootSectors(const std::string& bytes)
{
    std::vector<std::uint64_t> sectors;
    const std::uint64_t fatStart = Le(bytes, 14, 2) * kSector, spc = static_cast<unsigned char>(bytes.at(13));
    std::uint64_t cluster = Le(bytes, 44, 4);
    for (int guard = 0; cluster >= 2 && cluster < 0x0FFFFFF8 && guard < 65536; ++guard) {
        const std::uint64_t first = FatClusterOffset(bytes, static_cast<std::uint32_t>(cluster)) / kSector;
        for (std::uint64_t s = 0; s < spc; ++s)
            sectors.push_back(first + s);
        cluster = Le(bytes, fatStart + cluster * 4, 4) & 0x0FFFFFFF;
    }
    return sectors;
}

TEST_F(DropUndo, TheUndoFilesClustersBecomeFreeAndNothingElseChanges)
{
    Converted c = MakeConverted(40, 4096, kMixedFill);
    ASSERT_EQ(c.error, "");
    const std::string& image = c.image->image;
    const std::string target = ShellQuote(image);
    WriteWhole(image, c.kept);
    const std::vector<std::uint32_t> chain = FatChain(image, kUndoPath);
    ASSERT_GT(chain.size(), 1u);
    const std::uint64_t freeBefore = FatFreeBytes(image);
    Contents files = FatContents(image);
    ASSERT_EQ(files.erase(kUndoPath), 1u);
    const std::string label = FatLabel(image);

    CliRun drop = Cli("drop-undo --yes " + target);
    ASSERT_EQ(drop.status, 0) << drop.err;
    EXPECT_EQ(FsckProblems(image), "");
    EXPECT_EQ(FatFreeBytes(image), freeBefore + chain.size() * FatClusterBytes(c.kept));
    EXPECT_TRUE(FatContents(image) == files) << "drop-undo changed another file";
    EXPECT_EQ(FatLabel(image), label);
    EXPECT_EQ(FatListing(image).find("NTFSUNDO"), std::string::npos);

    // Only the FATs, FSInfo (and its copy) and the root directory's sectors may change, and
    // clusters that were free (where the record of the deletion lies).
    const std::string dropped = ReadWholeFile(image);
    const std::uint64_t reserved = Le(c.kept, 14, 2), fats = static_cast<unsigned char>(c.kept.at(16)),
                        fatSectors = Le(c.kept, 36, 4), fsInfo = Le(c.kept, 48, 2), backup = Le(c.kept, 50, 2);
    const std::vector<std::uint64_t> root = RootSectors(c.kept);
    const std::uint64_t dataStart = FatClusterOffset(c.kept, 2) / kSector, spc = FatClusterBytes(c.kept) / kSector;
    auto wasFree = [&](std::uint64_t s) {
        if (s < dataStart)
            return false;
        const std::uint64_t cluster = (s - dataStart) / spc + 2;
        return Le(c.kept, reserved * kSector + cluster * 4, 4) == 0;
    };
    for (std::uint64_t s : SectorsThatDiffer(c.kept, dropped)) {
        const bool allowed = (s >= reserved && s < reserved + fats * fatSectors) || s == fsInfo ||
                             s == backup + fsInfo || std::find(root.begin(), root.end(), s) != root.end() || wasFree(s);
        EXPECT_TRUE(allowed) << "drop-undo wrote sector " << s;
    }

    // Without the file there is no way back, and nothing more to drop.
    for (const char* command : {"undo --yes ", "drop-undo --yes "}) {
        CliRun r = Cli(command + target);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find("holds no undo file"), std::string::npos) << command << r.err;
        EXPECT_TRUE(ReadWholeFile(image) == dropped) << command;
    }
}

// The partition the volume was converted in, shrunk or moved since: the undo file names the
// volume as it was, and both undo and drop-undo say so instead of finding no undo file.
TEST_F(DropUndo, APartitionShrunkOrMovedSinceIsNamedAsSuch)
{
    if (!HasProgram("sfdisk"))
        GTEST_SKIP() << "needs sfdisk";
    Converted c = MakeConverted(40, 4096, "echo kept > a.txt");
    ASSERT_EQ(c.error, "");
    const std::uint64_t sectors = c.kept.size() / kSector;
    const std::string disk = c.image->dir + "/disk.img";
    const std::string volume = c.image->dir + "/volume.img";
    WriteWhole(volume, c.kept);
    ASSERT_EQ(RunCommand("truncate -s 100M " + ShellQuote(disk) + " && dd if=" + ShellQuote(volume) + " of=" +
                         ShellQuote(disk) + " bs=1M seek=1 conv=notrunc status=none")
                  .status,
              0);
    const struct {
        const char* name;
        std::uint64_t start, size;
        const char* says;
    } cases[] = {
        {"as converted", 2048, sectors, nullptr},
        {"shrunk", 2048, sectors - 2048,
         "the FAT32 volume on it has 81920 sectors, the volume only 79872"},
        {"moved to start earlier", 1024, sectors + 1024, "its start holds no FAT32 boot record, but sector 1024 does"},
        {"moved to start later", 2052, sectors - 4, "its start holds no FAT32 boot record, but sector 2 does"},
    };
    ASSERT_EQ(sectors, 81920u);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(RunCommand("printf 'label: dos\nstart=" + std::to_string(k.start) + ", size=" +
                             std::to_string(k.size) + ", type=c\n' | sfdisk -q --wipe never --wipe-partitions never " + ShellQuote(disk) + " >/dev/null 2>&1")
                      .status,
                  0);
        const std::string before = ReadWholeFile(disk);
        if (!k.says) {
            const CliRun r = Cli("undo --dry-run --partition 1 " + ShellQuote(disk));
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        for (const char* command : {"undo --yes --partition 1 ", "drop-undo --yes --partition 1 ", "undo --dry-run --partition 1 "}) {
            const CliRun r = Cli(command + ShellQuote(disk));
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_NE(r.err.find("The undo file on this volume names a volume of another size or place: " +
                                 std::string(k.says) + "."),
                      std::string::npos)
                << command << r.err;
            EXPECT_EQ(r.err.find("holds no undo file"), std::string::npos) << command << r.err;
            EXPECT_TRUE(ReadWholeFile(disk) == before) << command << "wrote to the disk";
        }
    }
}

TEST_F(DropUndo, AnsweredNoItChangesNothing)
{
    Converted c = MakeConverted(40, 512, "mkdir a && echo x > a/b.txt");
    ASSERT_EQ(c.error, "");
    WriteWhole(c.image->image, c.kept);
    CliRun r = Cli("drop-undo " + ShellQuote(c.image->image), "n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ReadWholeFile(c.image->image) == c.kept);
}

}  // namespace
