/*
 * Builds small folder trees in memory, has the directory writer lay them out, and checks the raw
 * 32-byte entries byte by byte. An in-memory FAT hands out clusters and keeps what is written to
 * them, so a test can follow a chain from its first cluster and read the folder back. Names are
 * assigned before writing, because the entries carry the short names chosen in that step. Several
 * tests also hold the planning count of clusters against the chain allocated for the root.
 */
#include "convert/write/dir_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "convert/names/fat_names.h"
#include "convert/names/short_name.h"
#include "platform/le.h"
#include "support/tree_builder.h"

namespace {

// Clusters of 512 bytes handed out in order from 2, written into memory.
class MemoryFat : public IFat {
public:
    std::uint32_t GetClusterBytes() override { return 512; }
    std::vector<std::uint32_t> AllocChain(std::uint32_t count) override
    {
        std::vector<std::uint32_t> chain;
        for (std::uint32_t i = 0; i < count; ++i)
            chain.push_back(next++);
        // Chains are kept in order of allocation, so the first one belongs to whichever folder
        // allocated first. Directory reads the front of a chain to identify it, so count must be
        // at least 1.
        chains.push_back(chain);
        return chain;
    }
    void WriteClusters(const void* buffer, std::uint32_t cluster, std::uint32_t count) override
    {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        // The bytes are copied, since the buffer belongs to the caller, and replace any earlier
        // write under this cluster number.
        clusters[cluster].assign(p, p + 512 * count);
    }
    std::int64_t ToFatCluster(std::uint64_t lcn) override { return static_cast<std::int64_t>(lcn); }

    // The bytes of a directory's whole chain.
    std::vector<std::uint8_t> Directory(std::uint32_t first) const
    {
        std::vector<std::uint8_t> bytes;
        for (const auto& chain : chains) {
            if (chain.front() != first)
                continue;
            for (std::uint32_t c : chain) {
                auto it = clusters.find(c);
                // A cluster allocated but never written reads as 0xEE, so a missed write cannot
                // pass for the zero end mark.
                std::vector<std::uint8_t> data = it == clusters.end() ? std::vector<std::uint8_t>(512, 0xEE) : it->second;
                bytes.insert(bytes.end(), data.begin(), data.end());
            }
        }
        return bytes;
    }

    std::uint32_t next = 2;
    std::vector<std::vector<std::uint32_t>> chains;
    std::map<std::uint32_t, std::vector<std::uint8_t>> clusters;
};

std::string NameBytes(const std::uint8_t* entry)
{
    // The length is explicit because the field has no terminator: eight name bytes and three
    // extension bytes, padded with spaces and without a dot.
    return std::string(reinterpret_cast<const char*>(entry), 11);
}

// The UTF-16 units of a long-name entry's 13 slots.
std::vector<std::uint16_t> Slots(const std::uint8_t* entry)
{
    ByteView v(entry, 32);
    std::vector<std::uint16_t> units;
    // The gaps step over the attribute, type and checksum bytes at 11 to 13 and the cluster field
    // at 26, leaving 5 + 6 + 2 slots.
    for (std::size_t off : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30})
        units.push_back(v.u16(off));
    return units;
}

// Declared before the TreeOwner in each test, so the builder and the FAT are destroyed after it.
struct Written {
    TreeBuilder trees;
    MemoryFat fat;
};

TEST(DirectoryWriter, LongNamesOfThirteenAndFourteenCharactersAndAKeptDosName)
{
    Written w;
    FILE_ITEM* root = w.trees.Root();
    TreeOwner owner(root);
    TreeBuilder::Append(root, {w.trees.Make(TreeBuilder::Named(u"exactly13char")), w.trees.Make(TreeBuilder::Named(u"fourteen_chars")),
                               w.trees.Make(TreeBuilder::Named(u"readme.txt").Space(ntfs::kNameSpaceWin32).Dos(u"README.TXT"))});
    // The flag agrees with the label passed to WriteDirectory: false with nullopt here, true in
    // the test that writes a label.
    AssignFatNames(root, false);
    std::uint32_t first = WriteDirectory(root, w.fat, nullptr, nullptr, std::nullopt);
    std::vector<std::uint8_t> d = w.fat.Directory(first);
    const std::uint8_t* e = d.data();

    // 13 characters: one long entry, front-most (0x41), every slot used, no terminator.
    EXPECT_EQ(e[0], 0x41);
    EXPECT_EQ(e[11], 0x0F);
    std::u16string thirteen = u"exactly13char";
    EXPECT_EQ(Slots(e), std::vector<std::uint16_t>(thirteen.begin(), thirteen.end()));
    // The checksum ties a long entry to the short entry after it, here at byte 32.
    EXPECT_EQ(e[13], ShortNameChecksum(*reinterpret_cast<const ShortNameBytes*>(e + 32)));
    EXPECT_EQ(NameBytes(e + 32), "EXACTL~1   ");

    // 14 characters: two entries, 0x42 in front holding the 14th character, then 0x0000, 0xFFFF.
    e += 64;
    // 0x40 marks the last piece of the name and 2 is its number. Pieces are stored backwards, so
    // piece 1 with the first 13 characters follows at byte 32.
    EXPECT_EQ(e[0], 0x42);
    std::vector<std::uint16_t> tail = {u's', 0x0000, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                       0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_EQ(Slots(e), tail);
    EXPECT_EQ(e[32], 0x01);
    EXPECT_EQ(NameBytes(e + 64), "FOURTE~1   ");

    // readme.txt with the DOS name README.TXT: one long entry of 10 characters, then the kept name.
    e += 96;
    EXPECT_EQ(e[0], 0x41);
    std::vector<std::uint16_t> readme = {u'r', u'e', u'a', u'd', u'm', u'e', u'.', u't', u'x', u't', 0x0000, 0xFFFF, 0xFFFF};
    EXPECT_EQ(Slots(e), readme);
    EXPECT_EQ(NameBytes(e + 32), "README  TXT");
    // The three files take 2 + 3 + 2 entries, so the end mark sits at byte 7 * 32 = 224.
    EXPECT_EQ(e[64], 0x00);  // end mark
    // The count the planning uses is what was written.
    EXPECT_EQ(w.fat.chains.front().size(), CountDirClusters(root, 512, true, false));
}

TEST(DirectoryWriter, LabelEntryFirstAndDotEntriesOfNestedFolders)
{
    Written w;
    FILE_ITEM* root = w.trees.Root();
    TreeOwner owner(root);
    FILE_ITEM* outer = w.trees.Make(TreeBuilder::Named(u"OUTER").Directory());
    FILE_ITEM* inner = w.trees.Make(TreeBuilder::Named(u"INNER").Directory());
    TreeBuilder::Append(root, {outer});
    TreeBuilder::Append(outer, {inner});
    AssignFatNames(root, true);
    fat32::VolumeLabel label = {'H', 'o', 'l', 'i', 'd', 'a', 'y', ' ', ' ', ' ', ' '};
    std::uint32_t rootCluster = WriteDirectory(root, w.fat, nullptr, nullptr, label);
    // Cluster 2 is the first handed out, so the root's chain must be allocated before those of the
    // nested folders.
    EXPECT_EQ(rootCluster, 2u);

    std::vector<std::uint8_t> r = w.fat.Directory(rootCluster);
    EXPECT_EQ(NameBytes(r.data()), "Holiday    ");  // not upper-cased
    EXPECT_EQ(r[11], 0x08);
    EXPECT_NE(ByteView(r.data(), 32).u16(0x18), 0);  // dated from the root's modification time
    EXPECT_EQ(NameBytes(r.data() + 32), "OUTER      ");
    EXPECT_EQ(r[32 + 11] & 0x10, 0x10);
    // Offset 0x1A holds only the low 16 bits of the first cluster, enough for the few clusters
    // used here.
    std::uint32_t outerCluster = ByteView(r.data() + 32, 32).u16(0x1A);

    std::vector<std::uint8_t> o = w.fat.Directory(outerCluster);
    EXPECT_EQ(NameBytes(o.data()), ".          ");
    EXPECT_EQ(ByteView(o.data(), 32).u16(0x1A), outerCluster);
    EXPECT_EQ(NameBytes(o.data() + 32), "..         ");
    // FAT records 0 for a parent that is the root, although the root itself lies in cluster 2.
    EXPECT_EQ(ByteView(o.data() + 32, 32).u16(0x1A), 0u);  // the parent is the root
    std::uint32_t innerCluster = ByteView(o.data() + 64, 32).u16(0x1A);

    std::vector<std::uint8_t> i = w.fat.Directory(innerCluster);
    EXPECT_EQ(ByteView(i.data() + 32, 32).u16(0x1A), outerCluster);
    EXPECT_EQ(i[64], 0);  // an empty folder: dots and the end mark in one cluster
}

TEST(DirectoryWriter, ARootThatFillsItsClustersExactlyTakesNoMore)
{
    // 15 entries of 32 bytes and the end mark fill one 512-byte cluster.
    for (int files : {15, 16}) {
        // A fresh FAT each round keeps chains.front() the root of that round.
        Written w;
        FILE_ITEM* root = w.trees.Root();
        TreeOwner owner(root);
        for (int n = 0; n < files; ++n)
            TreeBuilder::Append(root, {w.trees.Make(TreeBuilder::Named(u"F" + std::u16string(1, char16_t(u'A' + n)) + u".TXT"))});
        AssignFatNames(root, false);
        WriteDirectory(root, w.fat, nullptr, nullptr, std::nullopt);
        // Upper-case names such as FA.TXT need no long entry, so each file takes 32 bytes. Sixteen
        // files fill 512 bytes by themselves, and the end mark brings that to 544, hence a second
        // cluster.
        EXPECT_EQ(w.fat.chains.front().size(), files == 15 ? 1u : 2u);
        EXPECT_EQ(CountDirClusters(root, 512, true, false), w.fat.chains.front().size());
    }
}

TEST(DirectoryWriter, AttributesKeepWhatFatCanAndTimesAreLocal)
{
    struct Zone {
        const char* tz;
        // The hour occupies the top five bits, so whole hours leave the minutes and seconds zero.
        std::uint16_t writeTime;  // 2021-01-15 12:00:00 UTC in that zone
    } zones[] = {{"UTC", 12 << 11}, {"Europe/Berlin", 13 << 11}, {"America/New_York", 7 << 11}};
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; afterwards saved only tells
    // whether TZ was set.
    std::string old = saved ? saved : "";
    for (const Zone& z : zones) {
        ::setenv("TZ", z.tz, 1);
        ::tzset();
        Written w;
        FILE_ITEM* root = w.trees.Root();
        TreeOwner owner(root);
        // Hidden and a stray volume-label and directory bit on a file.
        TreeBuilder::Append(root, {w.trees.Make(TreeBuilder::Named(u"A.TXT").Flags(0x02 | 0x08 | 0x10 | 0x20))});
        AssignFatNames(root, false);
        std::vector<std::uint8_t> d = w.fat.Directory(WriteDirectory(root, w.fat, nullptr, nullptr, std::nullopt));
        // The flags add up to 0x3A; dropping 0x08 and 0x10 leaves hidden and archive, 0x22.
        EXPECT_EQ(d[11], 0x22) << z.tz;
        EXPECT_EQ(ByteView(d.data(), 32).u16(0x16), z.writeTime) << z.tz;
        // Years count from 1980, so 2021 is 41, followed by month 1 and day 15. Noon UTC falls on
        // the same day in all three zones.
        EXPECT_EQ(ByteView(d.data(), 32).u16(0x18), (41 << 9) | (1 << 5) | 15) << z.tz;
    }
    // The checks above do not return on failure, so a mismatch still reaches this restore and
    // later tests see the old zone.
    if (saved)
        ::setenv("TZ", old.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(DirectoryWriter, AResidentFileOfNoBytesHasNoClusterAndNoSize)
{
    Written w;
    FILE_ITEM* root = w.trees.Root();
    TreeOwner owner(root);
    TreeBuilder::Append(root, {w.trees.Make(TreeBuilder::Named(u"EMPTY.BIN"))});
    AssignFatNames(root, false);
    std::vector<std::uint8_t> d = w.fat.Directory(WriteDirectory(root, w.fat, nullptr, nullptr, std::nullopt));
    // EMPTY.BIN fits a short name, so its entry is the first one. Cluster 0 means that no chain
    // belongs to the file.
    EXPECT_EQ(ByteView(d.data(), 32).u16(0x1A), 0u);
    EXPECT_EQ(ByteView(d.data(), 32).u32(0x1C), 0u);
}

}  // namespace
