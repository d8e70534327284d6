#include "device/partition_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/le.h"

namespace {

// An in-file disk image built in memory, written to a temporary file.
class DiskFile {
public:
    explicit DiskFile(std::size_t bytes) : bytes(bytes, 0) {}
    ~DiskFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ByteWriter At(std::size_t offset) { return ByteWriter(bytes.data() + offset, bytes.size() - offset); }
    // Removes the file's name at once; the open descriptor keeps the contents until the destructor
    // closes it. Call it once, after the last change through At, as later changes stay in memory.
    int Open()
    {
        char name[] = "/tmp/qvx-disk-XXXXXX";
        fd = ::mkstemp(name);
        ::unlink(name);
        (void)!::write(fd, bytes.data(), bytes.size());
        return fd;
    }
    std::vector<unsigned char> bytes;
    int fd = -1;
};

// Fills one of the four 16-byte slots that begin at byte 446. The index counts from 0, so slot 2
// starts at 446 + 32 = 478.
void MbrEntry(ByteWriter w, int index, std::uint8_t type, std::uint32_t start, std::uint32_t count)
{
    std::size_t at = 446 + 16 * static_cast<std::size_t>(index);
    w.u8(at + 4, type);
    w.u32(at + 8, start);
    w.u32(at + 12, count);
}

TEST(PartitionTable, MbrPrimariesInOrderCutAtTheDiskEnd)
{
    DiskFile disk(1 << 20);
    ByteWriter mbr = disk.At(0);
    mbr.u16(510, 0xAA55);
    MbrEntry(mbr, 0, 0x07, 128, 1000);
    MbrEntry(mbr, 2, 0x0C, 1200, 100000);  // runs past the 2048-sector disk
    auto table = ReadPartitionTable(disk.Open());
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].range.offset, 128u * 512);
    EXPECT_EQ(table[0].range.length, 1000u * 512);
    EXPECT_EQ(table[1].mbrType, 0x0C);
    EXPECT_EQ(table[1].range.length, (2048u - 1200) * 512);
    EXPECT_FALSE(table[0].pastDiskEnd);
    EXPECT_TRUE(table[1].pastDiskEnd);
    // Numbers follow the used entries, not the slots: the entry in slot 2, after an empty slot 1,
    // is partition 2, and there is no 3.
    EXPECT_FALSE(FindPartition(disk.fd, 3));
    EXPECT_EQ(FindPartition(disk.fd, 2)->offset, 1200u * 512);
}

TEST(PartitionTable, GptEntriesBehindAProtectiveMbr)
{
    DiskFile disk(1 << 20);
    ByteWriter mbr = disk.At(0);
    mbr.u16(510, 0xAA55);
    MbrEntry(mbr, 0, 0xEE, 1, 2047);
    ByteWriter header = disk.At(512);
    header.bytesAt(0, "EFI PART", 8);
    header.u64(72, 2);     // entries at LBA 2
    header.u32(80, 128);   // count
    header.u32(84, 128);   // entry size
    ByteWriter entry = disk.At(2 * 512 + 128);  // the second entry; the first is unused
    entry.u64(0, 0x1234);
    entry.u64(32, 64);
    // The last sector is inclusive: 64 to 1023 makes 1023 - 64 + 1 = 960 sectors.
    entry.u64(40, 1023);
    auto table = ReadPartitionTable(disk.Open());
    // A single result shows that neither the unused first entry nor the 0xEE entry of the MBR is
    // listed.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].range.offset, 64u * 512);
    EXPECT_EQ(table[0].range.length, 960u * 512);
}

// The signature and the entry would both suit an MBR, and sectors 1 to 10 fit the 64-sector disk,
// so the NTFS text at byte 3 has to settle it.
TEST(PartitionTable, AVolumeBootSectorIsNoPartitionTable)
{
    DiskFile disk(64 * 512);
    ByteWriter boot = disk.At(0);
    boot.bytesAt(3, "NTFS    ", 8);
    boot.u16(510, 0xAA55);
    MbrEntry(boot, 0, 0x07, 1, 10);  // boot code bytes that happen to look like an entry
    EXPECT_TRUE(ReadPartitionTable(disk.Open()).empty());
}

// Only an entry wholly inside the disk that shares no sector with another entry (or with the
// table's own sector) may be written as a volume: anything else has no size to trust.
TEST(PartitionTable, AnEntryThatOverlapsOrLeavesTheDiskIsRefused)
{
    struct Entry {
        std::uint8_t type;
        std::uint32_t start, count;
    };
    // The limits are tried to the sector: 128 + 1000 = 1128 just touches the next entry, 1001
    // shares one sector with it, and 128 + 1921 = 2049 is one past the disk.
    const struct {
        const char* what;
        std::vector<Entry> entries;
        int number;
        PartitionFault fault;
        // The 1-based number of the entry it clashes with, or 0 where there is none, as when it
        // covers the table's own sector.
        int other;
    } cases[] = {
        {"sound", {{0x07, 128, 1000}, {0x0C, 1128, 900}}, 1, PartitionFault::kNone, 0},
        {"overlaps the next", {{0x07, 128, 1001}, {0x0C, 1128, 900}}, 1, PartitionFault::kOverlaps, 2},
        {"overlapped by the one before", {{0x07, 128, 1001}, {0x0C, 1128, 900}}, 2, PartitionFault::kOverlaps, 1},
        {"inside another", {{0x07, 128, 1900}, {0x0C, 500, 10}}, 2, PartitionFault::kOverlaps, 1},
        {"covers the table", {{0x07, 0, 1000}}, 1, PartitionFault::kOverlaps, 0},
        {"runs past the disk", {{0x07, 128, 1921}}, 1, PartitionFault::kPastDiskEnd, 0},
        {"starts past the disk", {{0x07, 128, 100}, {0x07, 5000, 100}}, 2, PartitionFault::kPastDiskEnd, 0},
        {"no such entry", {{0x07, 128, 100}}, 2, PartitionFault::kMissing, 0},
    };
    for (const auto& c : cases) {
        DiskFile disk(1 << 20);  // 2048 sectors
        ByteWriter mbr = disk.At(0);
        mbr.u16(510, 0xAA55);
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            MbrEntry(mbr, static_cast<int>(i), c.entries[i].type, c.entries[i].start, c.entries[i].count);
        const CheckedPartition checked = CheckPartition(disk.Open(), c.number);
        EXPECT_EQ(checked.fault, c.fault) << c.what;
        EXPECT_EQ(checked.otherNumber, c.other) << c.what;
        EXPECT_EQ(checked.range.has_value(), c.fault == PartitionFault::kNone) << c.what;
    }
}

}  // namespace

namespace {

// The table's sector on a disk that may report a write done and keep its old bytes, or keep
// only the first `kept` bytes of it (a torn write).
class TableSector final : public IMbrSector {
public:
    enum class Landing { kKept, kDropped, kTorn, kFailed };
    TableSector(const Bytes& medium_, Landing how_) : medium(medium_), how(how_) {}
    bool Read(Bytes& sector) override
    {
        sector = cache;
        return true;
    }
    bool Write(const Bytes& sector) override
    {
        if (how == Landing::kFailed) {
            errno = EIO;
            return false;
        }
        cache = sector;  // what the system remembers, whatever reached the medium
        if (how == Landing::kKept)
            medium = sector;
        if (how == Landing::kTorn)
            std::memcpy(medium.data(), sector.data(), 448);  // up to the type of the first entry
        return true;
    }
    bool ReadBack(Bytes& sector) override
    {
        sector = medium;
        return true;
    }
    Bytes medium;
    Bytes cache = medium;
    Landing how;
};

}  // namespace

// Each change of type, to FAT32 after a conversion, back to NTFS by an undo, and to NTFS after a
// conversion from FAT, is read back from the medium: a write the disk dropped or tore fails the
// change (and its caller's run) rather than passing for done.
TEST(PartitionTable, ATypeChangeIsReadBackFromTheMedium)
{
    using Change = PartitionMark (*)(IMbrSector&, std::uint64_t);
    const struct {
        const char* name;
        Change change;
        std::uint8_t from, to;
    } changes[] = {
        {"NTFS to FAT32", MarkMbrEntryFat32, 0x07, 0x0C},
        {"FAT32 back to NTFS", MarkMbrEntryNtfs, 0x0C, 0x07},
        {"FAT to NTFS", MarkMbrEntryNtfsFromFat, 0x0C, 0x07},
        {"FAT16 to NTFS", MarkMbrEntryNtfsFromFat, 0x06, 0x07},
    };
    const struct {
        const char* name;
        TableSector::Landing how;
        PartitionMark result;
        int error;
    } writes[] = {
        {"kept", TableSector::Landing::kKept, PartitionMark::Changed, 0},
        {"reported done, never kept", TableSector::Landing::kDropped, PartitionMark::Failed, EIO},
        {"torn before the type", TableSector::Landing::kTorn, PartitionMark::Failed, EIO},
        {"failed", TableSector::Landing::kFailed, PartitionMark::Failed, EIO},
    };
    for (const auto& c : changes) {
        for (const auto& w : writes) {
            SCOPED_TRACE(std::string(c.name) + ", the write " + w.name);
            IMbrSector::Bytes disk {};
            ByteWriter m(disk.data(), disk.size());
            MbrEntry(m, 0, 0x83, 2048, 4096);
            MbrEntry(m, 1, c.from, 8192, 4096);
            m.u16(510, 0xAA55);
            TableSector table(disk, w.how);
            errno = 0;
            EXPECT_EQ(c.change(table, 8192), w.result);
            if (w.result == PartitionMark::Failed) {
                EXPECT_EQ(errno, w.error);
            }
            const std::uint8_t expected = w.how == TableSector::Landing::kKept ? c.to : c.from;
            EXPECT_EQ(table.medium[446 + 16 + 4], expected);
            EXPECT_EQ(table.medium[446 + 4], 0x83) << "the other entry is left alone";
        }
    }
}

// On a disk image the change goes through the file and is read back past the page cache.
TEST(PartitionTable, ATypeChangeOnADiskImageLands)
{
    DiskFile disk(64 * 512);
    MbrEntry(disk.At(0), 0, 0x0C, 8, 32);
    disk.At(0).u16(510, 0xAA55);
    const int fd = disk.Open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(MarkMbrEntryNtfsFromFat(fd, 8), PartitionMark::Changed);
    unsigned char type = 0;
    ASSERT_EQ(::pread(fd, &type, 1, 446 + 4), 1);
    EXPECT_EQ(type, 0x07);
    EXPECT_EQ(MarkMbrEntryNtfsFromFat(fd, 8), PartitionMark::NothingToChange);
}
