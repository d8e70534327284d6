// Forged undo files, their checksums all valid: each is refused before the first write, with the
// volume byte for byte as it was, within 512 MiB and without a crash. A well-formed forgery is
// taken, so each refusal is for what the forged row says. And drop-undo frees only a chain of
// its own that nothing else reaches: a cross-link or a foreign NTFSUNDO.BIN is refused.
#include <gtest/gtest.h>

#include <functional>

#include "support/forge_support.h"
#include "convert/undo/undo.h"
#include "convert/undo/undo_format.h"
#include "convert/write/crc64.h"
#include "convert/write/journal.h"
#include "fat/dir_tree_walk.h"
#include "fat/root_file.h"
#include "support/temp_dir.h"

namespace {

using namespace forge;

// Where the forgeries go: past every file of the image.
constexpr std::uint64_t kHeaderSector = 60000;
constexpr std::uint64_t kPayloadSector = 61000;
constexpr std::uint32_t kMarkedHeaderBytes = 4096;

// The image's files as the engine's own readers find them.
struct Layout {
    BootGeometry g;
    RootFile undo;
    std::vector<std::uint32_t> undoChain;
    RootFile photo;
    std::vector<std::uint32_t> photoChain;
    std::uint64_t noteEntry = 0;  // the byte of docs/NOTE.BIN's entry
    std::uint32_t docsCluster = 0;
};

// The first FAT entry of `cluster` in both copies.
void Link(std::string& image, const BootGeometry& g, std::uint32_t cluster, std::uint32_t next)
{
    for (std::uint32_t copy = 0; copy < g.fatCount; ++copy)
        PutLe(image, (g.reservedSectors + std::uint64_t {copy} * g.fatSize) * kSector + cluster * 4ULL, next, 4);
}

void SetEntry(std::string& image, std::uint64_t entry, std::uint32_t firstCluster, std::uint32_t size)
{
    PutLe(image, entry + fat32::kDirClusterHigh, firstCluster >> 16, 2);
    PutLe(image, entry + fat32::kDirClusterLow, firstCluster & 0xFFFF, 2);
    PutLe(image, entry + fat32::kDirFileSize, size, 4);
}

std::uint64_t EntryByte(const RootFile& f)
{
    return f.entrySector * kSector + f.entryOffset;
}

// The header the conversion would write into NTFSUNDO.BIN's first cluster, naming `runs`.
UndoHeader RootHeader(const BootGeometry& g, std::vector<SectorRun> runs)
{
    UndoHeader h;
    h.headerBytes = g.sectorsPerCluster * fat32::kSectorBytes;
    h.volumeSectors = g.totalSectors;
    h.clusterBytes = h.headerBytes;
    h.firstDataSector = g.FirstDataSector();
    for (const SectorRun& r : runs)
        h.payloadBytes += r.count * kSector;
    h.runs = std::move(runs);
    return h;
}

void PutRootHeader(std::string& image, const Layout& l, const UndoHeader& h)
{
    PutSectors(image, l.g.ClusterSector(l.undo.firstCluster), AsString(BuildUndoHeader(h)));
}

// The tables and `dataSectors` sectors of saved bytes behind them.
std::string Payload(const UndoTables& tables, std::uint64_t dataSectors)
{
    return AsString(BuildUndoTables(tables)) + std::string(dataSectors * kSector, '\x5A');
}

// An undo under way, as a cut one leaves it: the mark in sector 15 names a header that names
// `payload` at kPayloadSector, or the `runs` given instead.
void PutMarkedUndo(std::string& image, const Layout& l, const std::string& payload, std::vector<SectorRun> runs = {})
{
    UndoHeader h = RootHeader(l.g, runs.empty() ? std::vector<SectorRun> {{kPayloadSector, payload.size() / kSector}} : runs);
    h.headerBytes = kMarkedHeaderBytes;
    h.payloadSum = Crc64Of(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    if (runs.empty())
        PutSectors(image, kPayloadSector, payload);
    const std::vector<std::uint8_t> header = BuildUndoHeader(h);
    PutSectors(image, kHeaderSector, AsString(header));
    std::array<std::uint8_t, fat32::kSectorBytes> mark {};
    BuildUndoMark({l.g.totalSectors, kHeaderSector, kMarkedHeaderBytes, Crc64Of(header.data(), header.size()), std::nullopt},
                  mark);
    PutSectors(image, kJournalMarkSector, AsString(mark));
}

UndoTables Tables(std::vector<SavedExtent> saved, std::vector<MovedRun> moved = {})
{
    UndoTables t;
    t.saved = std::move(saved);
    t.moved = std::move(moved);
    return t;
}

// The same tables with the sums of the FAT32 volume's front as `image` holds it now, as the
// conversion that kept the undo file records them: an undo checks them before it believes it.
UndoTables Tables(const std::string& image, const Layout& l, std::vector<SavedExtent> saved,
                  std::vector<MovedRun> moved = {})
{
    UndoTables t = Tables(std::move(saved), std::move(moved));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
    t.reservedSectors = l.g.reservedSectors;
    t.fatCount = l.g.fatCount;
    for (std::uint32_t i = 0; i < l.g.fatSize; ++i)
        t.fatSectorSums.push_back(FatSectorSum(bytes + (std::uint64_t {l.g.reservedSectors} + i) * kSector, i == 0));
    for (std::uint32_t i = 0; i < l.g.sectorsPerCluster; ++i)
        t.rootSectorSums.push_back(DirectorySumOf(bytes + (std::uint64_t {l.g.FirstDataSector()} + i) * kSector, kSector));
    return t;
}

// 27 runs over the same 60,000 sectors: a payload of 790 MiB on a volume of 40, led by tables
// that claim 2^26 entries of each kind, which a reader that kept them before checking the
// payload's checksum would hold in memory. (Only the header's checksum is valid: the header
// alone must be enough to refuse it.)
std::vector<SectorRun> OverlappingRuns(std::string& image)
{
    std::string tables = Payload(Tables({}), 0);
    for (std::size_t field : {undo_layout::kPaySaved, undo_layout::kPayMoved, undo_layout::kPayDirs})
        PutLe(tables, field, (1u << 26) - 1, 4);
    PutSectors(image, 20000, tables);
    return std::vector<SectorRun>(27, SectorRun {20000, 60000});
}

class ForgedVolume : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (!CanForge())
            return;
        dir = new TempDir("qvx-forged-undo");
        const std::string d = ShellQuote(dir->path);
        base = new std::string(MakeFat32Image(
            dir->path + "/fat32.img", 40,
            "head -c 1536 /dev/zero > " + d + "/u && head -c 2048 /dev/urandom > " + d + "/p && head -c 1000 "
            "/dev/urandom > " + d + "/n && mmd -i \"$I\" ::/DOCS && mcopy -i \"$I\" " + d + "/u ::/NTFSUNDO.BIN && "
            "mcopy -i \"$I\" " + d + "/p ::/PHOTO.BIN && mcopy -i \"$I\" " + d + "/n ::/DOCS/NOTE.BIN"));
        if (base->empty())
            return;
        layout = new Layout;
        CMemoryDevice device = DeviceOf(*base);
        layout->g = GeometryOf(*base);
        const std::optional<RootFile> undo = FindRootFile(device, kUndoShortName);
        const std::optional<RootFile> photo = FindRootFile(device, {'P', 'H', 'O', 'T', 'O', ' ', ' ', ' ', 'B', 'I', 'N'});
        if (!undo || !photo)
            return;
        layout->undo = *undo;
        layout->photo = *photo;
        layout->undoChain = ReadChain(device, layout->g, undo->firstCluster, 3);
        layout->photoChain = ReadChain(device, layout->g, photo->firstCluster, 4);
        WalkDirectoryTree(device, layout->g, [&](const DirEntryRef& e) {
            if (base->compare(e.sector * kSector + e.offset, 11, "NOTE    BIN") == 0)
                layout->noteEntry = e.sector * kSector + e.offset;
            if (base->compare(e.sector * kSector + e.offset, 11, "DOCS       ") == 0)
                layout->docsCluster = e.firstCluster;
        });
    }
    static void TearDownTestSuite()
    {
        delete layout;
        delete base;
        delete dir;
        layout = nullptr;
        base = nullptr;
        dir = nullptr;
    }
    void SetUp() override
    {
        if (!CanForge())
            GTEST_SKIP() << kNeeds;
        ASSERT_TRUE(base && !base->empty()) << "mkfs.fat or mtools failed";
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->undoChain.size(), 3u);
        ASSERT_EQ(layout->photoChain.size(), 4u);
        ASSERT_NE(layout->noteEntry, 0u);
        ASSERT_NE(layout->docsCluster, 0u);
        image = dir->path + "/forged.img";
    }

    static TempDir* dir;
    static std::string* base;
    static Layout* layout;
    std::string image;
};
TempDir* ForgedVolume::dir = nullptr;
std::string* ForgedVolume::base = nullptr;
Layout* ForgedVolume::layout = nullptr;

struct Forgery {
    const char* name;
    std::function<void(std::string& image, const Layout& l)> forge;
    const char* said;  // what the refusal says; null for a well-formed forgery, which is taken
};

const Forgery kUndoForgeries[] = {
    {"a well-formed undo under way", [](std::string& image, const Layout& l) {
         // It saved the boot area as it is now, so that finishing it leaves that area whole.
         PutMarkedUndo(image, l, AsString(BuildUndoTables(Tables(image, l, {{0, 16}}, {{100, 50000, 4}}))) +
                                     image.substr(0, 16 * kSector));
     }, nullptr},
    {"overlapping payload runs in the root's undo file", [](std::string& image, const Layout& l) {
         PutRootHeader(image, l, RootHeader(l.g, OverlappingRuns(image)));
     }, kUndoDamagedText},
    {"overlapping payload runs under a mark", [](std::string& image, const Layout& l) {
         PutMarkedUndo(image, l, Payload(Tables(image, l, {{0, 16}}), 16), OverlappingRuns(image));
     }, kUndoDamagedText},
    {"a payload run past the volume", [](std::string& image, const Layout& l) {
         PutRootHeader(image, l, RootHeader(l.g, {{80000, 100000}}));
     }, kUndoDamagedText},
    {"a saved extent far past the volume", [](std::string& image, const Layout& l) {
         PutMarkedUndo(image, l, Payload(Tables(image, l, {{0, 16}, {100, std::uint64_t {1} << 40}}), 16));
     }, kUndoDamagedText},
    {"more saved extents than the payload holds", [](std::string& image, const Layout& l) {
         std::string payload = Payload(Tables(image, l, {{0, 16}}), 16);
         PutLe(payload, undo_layout::kPaySaved, (1u << 26) - 1, 4);
         PutMarkedUndo(image, l, payload);
     }, kUndoDamagedText},
    {"two saved extents over one sector", [](std::string& image, const Layout& l) {
         PutMarkedUndo(image, l, Payload(Tables(image, l, {{0, 16}, {10, 8}}), 24));
     }, kUndoDamagedText},
    {"moved data back onto a saved extent", [](std::string& image, const Layout& l) {
         PutMarkedUndo(image, l, Payload(Tables(image, l, {{0, 16}}, {{8, 50000, 4}}), 16));
     }, kUndoDamagedText},
    {"two moved runs back onto one place", [](std::string& image, const Layout& l) {
         PutMarkedUndo(image, l, Payload(Tables(image, l, {{0, 16}}, {{100, 50000, 4}, {102, 50100, 4}}), 16));
     }, kUndoDamagedText},
    {"a saved extent over its own payload", [](std::string& image, const Layout& l) {
         PutMarkedUndo(image, l, Payload(Tables(image, l, {{0, 16}, {kPayloadSector, 1}}), 17));
     }, kUndoDamagedText},
};

TEST_F(ForgedVolume, AForgedUndoFileIsRefusedBeforeAnyWriteWithinBoundedMemory)
{
    for (const Forgery& f : kUndoForgeries) {
        SCOPED_TRACE(f.name);
        std::string forged = *base;
        f.forge(forged, *layout);
        WriteImage(image, forged);
        for (const char* command : {"undo --dry-run ", "undo --yes "}) {
            SCOPED_TRACE(command);
            if (!f.said && std::string(command) == "undo --yes ")
                continue;  // it would be carried out; the dry run shows it is believed
            const CliRun r = BoundedCli(command + ShellQuote(image));
            if (!f.said) {
                EXPECT_EQ(r.status, 0) << r.err;
                continue;
            }
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find(f.said), std::string::npos) << r.err;
            EXPECT_TRUE(ReadWholeFile(image) == forged) << "a refused undo changed the volume";
        }
    }
}

constexpr const char* kShared = "NTFSUNDO.BIN shares clusters with another file or folder";

const Forgery kDropForgeries[] = {
    {"an undo file nothing else reaches", [](std::string&, const Layout&) {}, nullptr},
    {"its chain runs on into the middle of a file", [](std::string& image, const Layout& l) {
         Link(image, l.g, l.undoChain.back(), l.photoChain[1]);
         SetEntry(image, EntryByte(l.undo), l.undo.firstCluster, 6 * 512);
     }, kShared},
    {"its chain runs on into a file's first cluster", [](std::string& image, const Layout& l) {
         Link(image, l.g, l.undoChain.back(), l.photoChain[0]);
         SetEntry(image, EntryByte(l.undo), l.undo.firstCluster, 7 * 512);
     }, kShared},
    {"a file in a folder starts inside its chain", [](std::string& image, const Layout& l) {
         SetEntry(image, l.noteEntry, l.undoChain[1], 1000);
     }, kShared},
    {"a folder whose chain runs in a circle", [](std::string& image, const Layout& l) {
         Link(image, l.g, l.docsCluster, l.docsCluster);
     }, "cannot all be followed"},
    {"a file of that name that is no undo file", [](std::string& image, const Layout& l) {
         PutSectors(image, l.g.ClusterSector(l.undo.firstCluster), std::string(512, 'Q'));
     }, kUndoForeignText},
    {"an undo file made for another volume", [](std::string& image, const Layout& l) {
         UndoHeader h = RootHeader(l.g, {});
         h.volumeSectors += 8;
         PutRootHeader(image, l, h);
     }, kUndoForeignText},
};

TEST_F(ForgedVolume, DropUndoFreesOnlyItsOwnChainThatNothingElseReaches)
{
    for (const Forgery& f : kDropForgeries) {
        SCOPED_TRACE(f.name);
        std::string forged = *base;
        PutRootHeader(forged, *layout, RootHeader(layout->g, {}));
        f.forge(forged, *layout);
        WriteImage(image, forged);
        std::map<std::string, std::string> before = FatContents(image);
        const CliRun r = BoundedCli("drop-undo --yes " + ShellQuote(image));
        if (!f.said) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(FsckProblems(image), "");
            EXPECT_EQ(before.erase("/NTFSUNDO.BIN"), 1u);
            EXPECT_TRUE(FatContents(image) == before) << "drop-undo changed another file";
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(f.said), std::string::npos) << r.err;
        EXPECT_TRUE(ReadWholeFile(image) == forged) << "a refused drop-undo changed the volume";
    }
}

}  // namespace
