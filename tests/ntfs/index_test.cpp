// Index entries, index roots and index blocks; FILE_NAME views.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "ntfs/directory.h"
#include "ntfs/file_record.h"
#include "ntfs/index.h"
#include "ntfs/ntfs_volume.h"
#include "support/memory_device.h"
#include "support/ntfs_builder.h"

using namespace ntfs_test;

namespace {

// Wraps a $FILE_NAME value as the key of an index entry. Flag 1 says a sub-node follows, flag 2
// marks the last entry, and 3 is both.
Bytes Entry(std::uint64_t record, const std::u16string& name, std::uint8_t flags = 0)
{
    return IndexEntry(record, FileNameValue(name), flags);
}
// An end entry has no key and refers to no file; it just closes the entry list.
Bytes LastEntry(std::uint8_t flags = 2) { return IndexEntry(0, {}, flags); }

// Entries without a readable name have a null fileName and appear here as <end>. That covers
// damaged entries as well as real end entries, so entriesComplete is needed to tell the two apart.
std::vector<std::u16string> Names(CSList<CIndexEntry>& entries)
{
    std::vector<std::u16string> names;
    for (CIndexEntry* e : entries)
        names.push_back(e->fileName ? e->GetFileName() : u"<end>");
    return names;
}

TEST(IndexRoot, EntriesUpToTheLastEntryFlag)
{
    // `complete`: the walk reached the entry marked last and every entry before it names a
    // file; anything less may hide files and is reported as damage.
    struct {
        const char* what;
        // The last flag ends the walk even on an entry that has a key: b with flags 3 is kept and
        // c behind it is not visited. An entry of length 0 gives no way to the next one and ends
        // the walk, whereas a missing key loses just that entry and the walk goes on to c.
        std::vector<Bytes> entries;
        std::vector<std::u16string> expected;
        bool complete;
    } cases[] = {
        {"empty directory", {LastEntry()}, {u"<end>"}, true},
        {"three files", {Entry(16, u"a"), Entry(17, u"b"), Entry(18, u"c"), LastEntry()}, {u"a", u"b", u"c", u"<end>"}, true},
        {"sub-node and last ends the walk", {Entry(16, u"a"), Entry(17, u"b", 3), Entry(18, u"c"), LastEntry()}, {u"a", u"b"}, true},
        {"length 0 ends after the entry", {Entry(16, u"a"), [] { Bytes e = Entry(17, u"b"); Put(e, 8, 0, 2); return e; }(), Entry(18, u"c")}, {u"a", u"<end>"}, false},
        {"key length 0 before the last entry", {Entry(16, u"a"), IndexEntry(17, {}, 0), Entry(18, u"c"), LastEntry()}, {u"a", u"<end>", u"c", u"<end>"}, false},
        {"no entry marked last", {Entry(16, u"a"), Entry(17, u"b")}, {u"a", u"b"}, false},
    };
    for (const auto& c : cases) {
        Bytes header = ResidentAttr(0x90, IndexRootValue(c.entries), u"$I30");
        // The root object is itself the list of its entries, filled by the constructor, so no
        // separate parse call follows.
        CAttr_IndexRoot root(header.data(), header.size(), nullptr);
        EXPECT_EQ(Names(root), c.expected) << c.what;
        EXPECT_EQ(root.entriesComplete, c.complete) << c.what;
        // The root value is built without the flag that announces index blocks.
        EXPECT_FALSE(root.HasBlocks());
    }
}

TEST(IndexRoot, DamagedBoundsGiveFewerEntriesNeverOverruns)
{
    struct {
        const char* what;
        // Offsets in the root value: 0x00 is the indexed attribute type, 0x10 the offset of the
        // first entry, 0x14 the length of the entries, and 0x20 the first entry. Inside an entry,
        // 8 is its length and 0x0A its key length.
        std::size_t at;
        std::uint32_t value;
        std::size_t width;
        // A key length that is too large spoils just its own entry, so the walk still reaches the
        // end entry and counts 2. Bad bounds for the list itself leave 0 or 1.
        std::size_t entries;
    } cases[] = {
        {"first entry longer than the entries length", 0x14, 8, 4, 0},
        {"first entry offset far outside", 0x10, 0x7FFFFFF0, 4, 0},
        {"entry length past the value", 0x20 + 8, 0x4000, 2, 0},
        {"entries length cuts the walk", 0x14, 0x60, 4, 1},
        {"key length past the entry", 0x20 + 0x0A, 0x400, 2, 2},
        {"not a file-name index", 0x00, 0x80, 4, 0},
    };
    for (const auto& c : cases) {
        Bytes value = IndexRootValue({Entry(16, u"first"), LastEntry()});
        Put(value, c.at, c.value, c.width);
        Bytes header = ResidentAttr(0x90, value);
        CAttr_IndexRoot root(header.data(), header.size(), nullptr);
        EXPECT_EQ(static_cast<std::size_t>(root.Count()), c.entries) << c.what;
        // Having fewer entries is not enough: the root must also say that the walk was incomplete,
        // so that a directory scan can report it.
        EXPECT_FALSE(root.entriesComplete) << c.what << ": not reported as cut short";
    }
}

TEST(IndexEntry, RecordNumberFromSixBytes)
{
    // The top 16 bits, 0x0005, are the sequence number and must be dropped. The remaining 48 bits
    // give 0x200000001, which also needs more than 32 bits.
    Bytes e = IndexEntry(0x0005000200000001ull, FileNameValue(u"x"), 0);
    CIndexEntry entry(ByteView(e.data(), e.size()));
    EXPECT_EQ(entry.GetRecordNumber(), 0x200000001ull);
}

TEST(FileName, UpperCaseAndEmptyNames)
{
    Bytes ab = FileNameValue(u"Ab\u00e9");
    CFileName name(ByteView(ab.data(), ab.size()));
    // Upper-casing has to reach beyond ASCII: U+00E9 becomes U+00C9. The name as stored keeps its
    // own case.
    EXPECT_EQ(name.upperName, u"AB\u00c9");
    EXPECT_EQ(name.GetFileName(), u"Ab\u00e9");
    // The length counts UTF-16 units, not bytes.
    EXPECT_EQ(name.nameLength, 3);

    Bytes empty = FileNameValue(u"");
    CFileName none(ByteView(empty.data(), empty.size()));
    EXPECT_EQ(none.nameLength, 0);
    EXPECT_TRUE(none.upperName.empty());
    EXPECT_TRUE(none.GetFileName().empty());

    CFileName null;
    std::uint64_t modified = 1, created = 1;
    // A default-constructed name has no value behind it, so asking for its times must not read
    // through the null pointer.
    null.GetFileTime(&modified, &created);
    EXPECT_EQ(null.fileName, nullptr);
}

// A directory with an index root pointing at 3 blocks of 4096 bytes (clusters 20..31 with
// 1024-byte clusters); block 1 is torn.
struct BlockVolume {
    // Members are destroyed in reverse order, so the record goes before the volume it points to,
    // and the volume before its device. Keep this order when adding fields.
    Image image {128 * 1024, 1024, 4};
    std::unique_ptr<CMemoryDevice> device;
    std::unique_ptr<CNTFSVolume> volume;
    std::unique_ptr<CFileRecord> dir;

    explicit BlockVolume(std::uint64_t dataSize = 3 * 4096)
    {
        image.AtCluster(20, IndexBlock(4096, {Entry(16, u"b0"), LastEntry(3)}));
        Bytes torn = IndexBlock(4096, {Entry(17, u"b1"), LastEntry()});
        // Offset 1022 is the end of the block's second sector. One sector that does not match is
        // enough to refuse the whole 4096-byte block.
        Put(torn, 1022, 0x0BAD, 2);
        image.AtCluster(24, torn);
        image.AtCluster(28, IndexBlock(4096, {Entry(18, u"b2x"), Entry(19, u"b2y"), LastEntry()}));
        Bytes root = ResidentAttr(0x90, IndexRootValue({Entry(20, u"r"), LastEntry(3)}, 1), u"$I30");
        // The run is 0x0C = 12 clusters at 0x14 = 20, which is three blocks of 4 clusters. The
        // data size is kept separate so that a test can make it disagree with the runs.
        Bytes alloc = NonResidentAttr(0xA0, 0, 11, dataSize, {0x11, 0x0C, 0x14}, u"$I30");
        image.AtCluster(4 + 5, FileRecord(1024, 3, {root, alloc}));
        device = std::make_unique<CMemoryDevice>(image.bytes);
        volume = std::make_unique<CNTFSVolume>(device.get());
        dir = std::make_unique<CFileRecord>(volume.get());
        // 0x307 selects types 0x10, 0x20, 0x30, 0x90 and 0xA0, so both the root and the allocation
        // are kept.
        dir->attrMask = 0x307;
        // A constructor cannot use the ASSERT macros, which return a value-less result on failure,
        // so these checks report and carry on.
        EXPECT_TRUE(dir->ParseFileRecord(5));
        EXPECT_TRUE(dir->ParseAttrs());
    }
    CAttr_IndexAlloc* Alloc() { return static_cast<CAttr_IndexAlloc*>(dir->attrLists[9].FindFirstEntry()); }
};

TEST(IndexBlocks, EveryBlockInOrderTornOneSkipped)
{
    BlockVolume v;
    ASSERT_NE(v.Alloc(), nullptr);
    EXPECT_EQ(v.Alloc()->blockCount, 3u);
    CIndexBlock block;
    EXPECT_TRUE(v.Alloc()->ParseIndexBlock(0, block));
    EXPECT_EQ(Names(block), (std::vector<std::u16string> {u"b0", u"<end>"}));
    EXPECT_FALSE(v.Alloc()->ParseIndexBlock(1, block));
    // The block object is reused, so a failed parse must also clear the entries left from block 0.
    EXPECT_TRUE(block.Empty());
    std::uint64_t reads = v.device->reads;
    // Blocks are numbered 0..2, so 3 is the first number out of range. The device's read counter
    // shows that the refusal comes before any access.
    EXPECT_FALSE(v.Alloc()->ParseIndexBlock(3, block));
    EXPECT_EQ(v.device->reads, reads) << "out of range reads nothing";

    std::vector<std::u16string> all;
    IndexDamage damage;
    ForEachIndexEntry(
        *v.dir,
        [&](CIndexEntry& e) {
            all.push_back(e.GetFileName());
            return true;
        },
        &damage);
    // End entries are not handed to the callback, and the torn block does not stop the walk from
    // reaching block 2.
    EXPECT_EQ(all, (std::vector<std::u16string> {u"r", u"b0", u"b2x", u"b2y"}));
    // Without the index's bitmap every block counts as in use, so the torn one hides files.
    EXPECT_EQ(damage.kind, IndexDamage::Kind::Index);
    EXPECT_EQ(damage.detail, "index block 1 fails its update sequence check");
}

TEST(IndexBlocks, SizeNotAMultipleOfTheBlockMeansNoBlocks)
{
    // 12288 - 512 = 11776 bytes is not a multiple of 4096. The count becomes 0 and is not rounded
    // down to 2.
    BlockVolume v(3 * 4096 - 512);
    ASSERT_NE(v.Alloc(), nullptr);
    EXPECT_EQ(v.Alloc()->blockCount, 0u);
}

// A directory (record 5) on a volume of 1024-byte clusters whose index blocks lie at clusters
// 20, 24, 28, ...; the parts the cases damage are fields of this description.
struct FolderShape {
    // Block i is placed at cluster 20 + 4 * i. The defaults describe a sound index, and a case
    // changes just the parts it is about.
    std::vector<Bytes> blocks = {IndexBlock(4096, {Entry(16, u"b0"), LastEntry(3)}),
                                 IndexBlock(4096, {Entry(17, u"b1"), LastEntry()}),
                                 IndexBlock(4096, {Entry(18, u"b2x"), Entry(19, u"b2y"), LastEntry()})};
    std::vector<Bytes> rootEntries = {Entry(20, u"r"), LastEntry(3)};
    // Flag 1 announces index blocks. It has to agree with the sub-node flag on the root's last
    // entry, which is why the two can be set separately.
    std::uint8_t rootFlags = 1;
    std::uint32_t rootBlockSize = 4096;
    // A negative value n means a size of 2 to the power -n bytes: -12 gives 4096 and -9 gives 512.
    std::int8_t bootIndexByte = -12;  // 4096 bytes
    // Bit i says whether block i is in use. An empty optional leaves the bitmap attribute out of
    // the record.
    std::optional<std::uint8_t> bitmap = 0x07;
    bool allocation = true;
    std::optional<std::uint64_t> dataSize;  // default: the blocks' size
    Bytes runList;                          // default: one run over the blocks
    // These are 512-byte sectors, two to a cluster.
    std::set<std::uint64_t> failingSectors;
};

struct WalkResult {
    std::vector<std::u16string> names;
    IndexDamage damage;
};

WalkResult WalkDirectory(const FolderShape& shape)
{
    Image image(128 * 1024, 1024, 4, -10, shape.bootIndexByte);
    for (std::size_t i = 0; i < shape.blocks.size(); ++i)
        image.AtCluster(20 + 4 * i, shape.blocks[i]);
    Bytes rootValue = IndexRootValue(shape.rootEntries, shape.rootFlags);
    // Offset 0x08 of the root value is the block size the folder records for itself, independent
    // of the boot sector's.
    Put(rootValue, 0x08, shape.rootBlockSize, 4);
    std::vector<Bytes> attrs = {ResidentAttr(0x90, rootValue, u"$I30")};
    if (shape.allocation) {
        // The last VCN is clusters - 1, so a shape with an allocation needs at least one block.
        std::uint64_t clusters = 4 * shape.blocks.size();
        Bytes runs = shape.runList.empty() ? RunList({{clusters, 20}}) : shape.runList;
        attrs.push_back(NonResidentAttr(0xA0, 0, clusters - 1, shape.dataSize.value_or(4096 * shape.blocks.size()), runs,
                                        u"$I30"));
    }
    // Attributes are added in ascending type order: 0x90, 0xA0, 0xB0.
    if (shape.bitmap)
        attrs.push_back(ResidentAttr(0xB0, Bytes {*shape.bitmap, 0, 0, 0, 0, 0, 0, 0}, u"$I30"));
    image.AtCluster(4 + 5, FileRecord(1024, 3, attrs));
    CMemoryDevice device(image.bytes);
    device.failing = shape.failingSectors;
    CNTFSVolume volume(&device);
    // The volume must still open when the boot sector gives a different index block size; that
    // disagreement is reported by the walk.
    EXPECT_TRUE(volume.IsRecognised());
    CFileRecord dir(&volume);
    // Without 0x400 the bitmap would not be parsed, and a torn block marked free would be reported
    // as damage.
    dir.attrMask = 0x307 | 0x400;
    EXPECT_TRUE(dir.ParseFileRecord(5));
    EXPECT_TRUE(dir.ParseAttrs());
    WalkResult result;
    ForEachIndexEntry(
        dir,
        [&](CIndexEntry& e) {
            result.names.push_back(e.GetFileName());
            return true;
        },
        &result.damage);
    return result;
}

TEST(IndexWalk, DamageThatMayHideFilesIsReportedAndTheRestIsStillVisited)
{
    using Kind = IndexDamage::Kind;
    const std::vector<std::u16string> all = {u"r", u"b0", u"b1", u"b2x", u"b2y"};
    const std::vector<std::u16string> withoutB1 = {u"r", u"b0", u"b2x", u"b2y"};
    Bytes torn = IndexBlock(4096, {Entry(17, u"b1"), LastEntry()});
    Put(torn, 1022, 0x0BAD, 2);
    // The entry without a key comes ahead of b1, so b1 is still visited while the block counts as
    // incomplete.
    Bytes cutShort = IndexBlock(4096, {IndexEntry(21, {}, 0), Entry(17, u"b1"), LastEntry()});
    struct {
        const char* what;
        // A bitmap of 0x05 has bits 0 and 2 set, which leaves block 1 free, so its damage hides
        // nothing. Sector 24 * 2 + 3 = 51 lies in block 1, which covers sectors 48..55. A run of 8
        // clusters maps two of the three blocks, and those two are still read.
        std::function<void(FolderShape&)> change;
        std::vector<std::u16string> names;
        // A usable size in the root wins over the boot sector's. An unusable one, such as 3000,
        // falls back on the boot sector's 4096 bytes, so the names are still found. With no blocks
        // to read, an unusable size is not damage, but a usable one that disagrees, 8192 against
        // 4096, is still reported.
        Kind kind;
        std::string detail;  // a part of it
    } cases[] = {
        {"sound index", [](FolderShape&) {}, all, Kind::None, ""},
        {"torn block in use", [&](FolderShape& d) { d.blocks[1] = torn; }, withoutB1, Kind::Index,
         "index block 1 fails its update sequence check"},
        {"torn block the bitmap marks free", [&](FolderShape& d) { d.blocks[1] = torn; d.bitmap = 0x05; }, withoutB1,
         Kind::None, ""},
        {"block in use without its signature", [](FolderShape& d) { d.blocks[1] = Bytes(4096, 0); }, withoutB1,
         Kind::Index, "index block 1 does not carry the INDX signature"},
        {"block in use that cannot be read", [](FolderShape& d) { d.failingSectors = {24 * 2 + 3}; }, withoutB1,
         Kind::Index, "index block 1 cannot be read"},
        {"block whose entries are cut short", [&](FolderShape& d) { d.blocks[1] = cutShort; }, all, Kind::Index,
         "index block 1 has entries cut short"},
        {"root entries cut short", [](FolderShape& d) { d.rootEntries = {Entry(20, u"r"), IndexEntry(21, {}, 0), LastEntry(3)}; },
         all, Kind::Index, "root's entries are cut short"},
        {"blocks announced but no allocation", [](FolderShape& d) { d.allocation = false; }, {u"r"}, Kind::Index,
         "no index allocation"},
        {"root points to blocks it says it lacks", [](FolderShape& d) { d.rootFlags = 0; }, {u"r"}, Kind::Index,
         "points to blocks"},
        {"allocation not a whole number of blocks", [](FolderShape& d) { d.dataSize = 3 * 4096 - 512; }, {u"r"},
         Kind::Index, "whole number of blocks"},
        {"allocation runs map fewer blocks than its size", [](FolderShape& d) { d.runList = RunList({{8, 20}}); },
         {u"r", u"b0", u"b1"}, Kind::Index, "whole number of blocks"},
        // The boot sector's byte 0x44 flipped from 0xF6 to 0xF7 (512-byte blocks): the folder's
        // own size still reads every block, and the volume is reported damaged.
        {"boot sector says 512-byte blocks", [](FolderShape& d) { d.bootIndexByte = -9; }, all, Kind::BlockSize,
         "blocks of 4096 bytes, the boot sector 512 bytes"},
        {"folder records an unusable block size", [](FolderShape& d) { d.rootBlockSize = 3000; }, all,
         Kind::BlockSize, "unusable block size (3000 bytes"},
        {"folder records a block size over the limit", [](FolderShape& d) { d.rootBlockSize = 2u << 20; }, all,
         Kind::BlockSize, "unusable block size"},
        {"unusable block size in a folder without blocks",
         [](FolderShape& d) { d.rootBlockSize = 3000; d.rootFlags = 0; d.rootEntries = {Entry(20, u"r"), LastEntry()}; },
         {u"r"}, Kind::None, ""},
        {"folder without blocks disagreeing with the boot sector",
         [](FolderShape& d) { d.rootBlockSize = 8192; d.rootFlags = 0; d.rootEntries = {Entry(20, u"r"), LastEntry()}; },
         {u"r"}, Kind::BlockSize, "blocks of 8192 bytes"},
    };
    for (const auto& c : cases) {
        // A new shape for each case keeps one change from leaking into the next.
        FolderShape shape;
        c.change(shape);
        WalkResult r = WalkDirectory(shape);
        EXPECT_EQ(r.names, c.names) << c.what;
        EXPECT_EQ(r.damage.kind, c.kind) << c.what << ": " << r.damage.detail;
        // Just a part of the message is compared, so the wording around it may change; the full
        // text is printed when the check fails.
        EXPECT_NE(r.damage.detail.find(c.detail), std::string::npos) << c.what << ": " << r.damage.detail;
    }
}

TEST(IndexWalk, RecordsWithoutAFileNameIndex)
{
    struct {
        const char* what;
        // Flags 3 have the directory bit set and 1 does not. The missing index root is damage just
        // for the directory, where it would hide files.
        std::uint16_t recordFlags;
        bool damaged;
    } cases[] = {
        {"a directory must have one", 3, true},
        {"a file need not", 1, false},
    };
    for (const auto& c : cases) {
        Image image(128 * 1024, 1024, 4);
        image.AtCluster(4 + 5, FileRecord(1024, c.recordFlags, {ResidentAttr(0x30, FileNameValue(u"x"))}));
        CMemoryDevice device(image.bytes);
        CNTFSVolume volume(&device);
        CFileRecord record(&volume);
        ASSERT_TRUE(record.ParseFileRecord(5));
        ASSERT_TRUE(record.ParseAttrs());
        IndexDamage damage;
        ForEachIndexEntry(record, [](CIndexEntry&) { return true; }, &damage);
        EXPECT_EQ(static_cast<bool>(damage), c.damaged) << c.what;
    }
}

}  // namespace
