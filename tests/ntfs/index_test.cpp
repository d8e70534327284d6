// Index entries, index roots and index blocks; FILE_NAME views.
#include <gtest/gtest.h>

#include "ntfs/directory.h"
#include "ntfs/file_record.h"
#include "ntfs/index.h"
#include "ntfs/ntfs_volume.h"
#include "support/memory_device.h"
#include "support/ntfs_builder.h"

using namespace ntfs_test;

namespace {

Bytes Entry(std::uint64_t record, const std::u16string& name, std::uint8_t flags = 0)
{
    return IndexEntry(record, FileNameValue(name), flags);
}
Bytes LastEntry(std::uint8_t flags = 2) { return IndexEntry(0, {}, flags); }

std::vector<std::u16string> Names(CSList<CIndexEntry>& entries)
{
    std::vector<std::u16string> names;
    for (CIndexEntry* e : entries)
        names.push_back(e->fileName ? e->GetFileName() : u"<end>");
    return names;
}

TEST(IndexRoot, EntriesUpToTheLastEntryFlag)
{
    struct {
        const char* what;
        std::vector<Bytes> entries;
        std::vector<std::u16string> expected;
    } cases[] = {
        {"empty directory", {LastEntry()}, {u"<end>"}},
        {"three files", {Entry(16, u"a"), Entry(17, u"b"), Entry(18, u"c"), LastEntry()}, {u"a", u"b", u"c", u"<end>"}},
        {"sub-node and last ends the walk", {Entry(16, u"a"), Entry(17, u"b", 3), Entry(18, u"c"), LastEntry()}, {u"a", u"b"}},
        {"length 0 ends after the entry", {Entry(16, u"a"), [] { Bytes e = Entry(17, u"b"); Put(e, 8, 0, 2); return e; }(), Entry(18, u"c")}, {u"a", u"<end>"}},
    };
    for (const auto& c : cases) {
        Bytes header = ResidentAttr(0x90, IndexRootValue(c.entries), u"$I30");
        CAttr_IndexRoot root(header.data(), header.size(), nullptr);
        EXPECT_EQ(Names(root), c.expected) << c.what;
        EXPECT_FALSE(root.HasBlocks());
    }
}

TEST(IndexRoot, DamagedBoundsGiveFewerEntriesNeverOverruns)
{
    struct {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        std::size_t width;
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
    }
}

TEST(IndexEntry, RecordNumberFromSixBytes)
{
    Bytes e = IndexEntry(0x0005000200000001ull, FileNameValue(u"x"), 0);
    CIndexEntry entry(ByteView(e.data(), e.size()));
    EXPECT_EQ(entry.GetRecordNumber(), 0x200000001ull);
}

TEST(FileName, UpperCaseAndEmptyNames)
{
    Bytes ab = FileNameValue(u"Ab\u00e9");
    CFileName name(ByteView(ab.data(), ab.size()));
    EXPECT_EQ(name.upperName, u"AB\u00c9");
    EXPECT_EQ(name.GetFileName(), u"Ab\u00e9");
    EXPECT_EQ(name.nameLength, 3);

    Bytes empty = FileNameValue(u"");
    CFileName none(ByteView(empty.data(), empty.size()));
    EXPECT_EQ(none.nameLength, 0);
    EXPECT_TRUE(none.upperName.empty());
    EXPECT_TRUE(none.GetFileName().empty());

    CFileName null;
    std::uint64_t modified = 1, created = 1;
    null.GetFileTime(&modified, &created);
    EXPECT_EQ(null.fileName, nullptr);
}

// A directory with an index root pointing at 3 blocks of 4096 bytes (clusters 20..31 with
// 1024-byte clusters); block 1 is torn.
struct BlockVolume {
    Image image {128 * 1024, 1024, 4};
    std::unique_ptr<CMemoryDevice> device;
    std::unique_ptr<CNTFSVolume> volume;
    std::unique_ptr<CFileRecord> dir;

    explicit BlockVolume(std::uint64_t dataSize = 3 * 4096)
    {
        image.AtCluster(20, IndexBlock(4096, {Entry(16, u"b0"), LastEntry(3)}));
        Bytes torn = IndexBlock(4096, {Entry(17, u"b1"), LastEntry()});
        Put(torn, 1022, 0x0BAD, 2);
        image.AtCluster(24, torn);
        image.AtCluster(28, IndexBlock(4096, {Entry(18, u"b2x"), Entry(19, u"b2y"), LastEntry()}));
        Bytes root = ResidentAttr(0x90, IndexRootValue({Entry(20, u"r"), LastEntry(3)}, 1), u"$I30");
        Bytes alloc = NonResidentAttr(0xA0, 0, 11, dataSize, {0x11, 0x0C, 0x14}, u"$I30");
        image.AtCluster(4 + 5, FileRecord(1024, 3, {root, alloc}));
        device = std::make_unique<CMemoryDevice>(image.bytes);
        volume = std::make_unique<CNTFSVolume>(device.get());
        dir = std::make_unique<CFileRecord>(volume.get());
        dir->attrMask = 0x307;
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
    EXPECT_TRUE(block.Empty());
    std::uint64_t reads = v.device->reads;
    EXPECT_FALSE(v.Alloc()->ParseIndexBlock(3, block));
    EXPECT_EQ(v.device->reads, reads) << "out of range reads nothing";

    std::vector<std::u16string> all;
    ForEachIndexEntry(*v.dir, [&](CIndexEntry& e) {
        all.push_back(e.GetFileName());
        return true;
    });
    EXPECT_EQ(all, (std::vector<std::u16string> {u"r", u"b0", u"b2x", u"b2y"}));
}

TEST(IndexBlocks, SizeNotAMultipleOfTheBlockMeansNoBlocks)
{
    BlockVolume v(3 * 4096 - 512);
    ASSERT_NE(v.Alloc(), nullptr);
    EXPECT_EQ(v.Alloc()->blockCount, 0u);
}

}  // namespace
