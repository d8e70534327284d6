/*
 * Reads a disk's MBR or GPT partition table, checks one partition against the others, and changes
 * the type byte of an MBR entry. ReadPartitionTable turns either format into one list of byte
 * ranges, which FindPartition and the CheckPartition functions work on. The Mark functions go
 * through ChangeMbrEntryType, which reads sector 0 through IMbrSector, writes it with one byte
 * changed and compares it with what reads back. When they return Failed, errno holds the reason,
 * so it is saved around logging and closing.
 */
#include "device/partition_table.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "log/log.h"
#include "platform/le.h"
#include "platform/uncached_read.h"

namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kMbrEntries = 446;      // first of four 16-byte entries
constexpr std::uint8_t kProtectiveMbr = 0xEE;
// Caps the count taken from the disk: with entries of at most 4096 bytes, the table buffer stays
// within 512 KiB.
constexpr std::uint32_t kMaxGptEntries = 128;

// The entry of `count` sectors from sector `first`, cut at the disk's end and marked when it
// ran past it (an entry wholly past the end keeps its place in the table, with no length).
PartitionEntry CutEntry(std::uint64_t first, std::uint64_t count, std::uint64_t diskBytes)
{
    const std::uint64_t diskSectors = diskBytes / kSector;
    const std::uint64_t start = std::min(first, diskSectors);
    PartitionEntry p;
    // The first test guards the subtraction in the second, which would wrap for a start past the
    // end. On a disk of 1000 sectors, 200 sectors from 900 are marked and cut to 100; an entry
    // from 1200 is marked and becomes length 0 at sector 1000.
    p.pastDiskEnd = first > diskSectors || count > diskSectors - first;
    p.range = {start * kSector, std::min(count, diskSectors - start) * kSector};
    return p;
}

std::vector<PartitionEntry> ReadGpt(int fd, std::uint64_t diskBytes)
{
    std::vector<PartitionEntry> out;
    std::array<unsigned char, kSector> header {};
    // The GPT header is in the disk's second sector, at byte 512.
    if (!ReadFully(fd, header.data(), kSector, kSector) || std::memcmp(header.data(), "EFI PART", 8) != 0)
        return out;
    ByteView h(header.data(), header.size());
    std::uint64_t entriesLba = h.u64(72);
    std::uint32_t count = std::min(h.u32(80), kMaxGptEntries);
    std::uint32_t entrySize = h.u32(84);
    // The lower limit keeps the fields read below, up to byte 48, inside each entry. The limit on
    // the table's start also keeps its byte offset from overflowing, as it cannot exceed the
    // disk's length.
    if (entrySize < 128 || entrySize > 4096 || entriesLba > diskBytes / kSector)
        return out;
    std::vector<unsigned char> table(static_cast<std::size_t>(count) * entrySize);
    if (!ReadFully(fd, table.data(), table.size(), entriesLba * kSector))
        return out;
    for (std::uint32_t i = 0; i < count; ++i) {
        ByteView e(table.data() + static_cast<std::size_t>(i) * entrySize, entrySize);
        std::uint64_t first = e.u64(32), last = e.u64(40);
        bool used = e.u64(0) != 0 || e.u64(8) != 0;  // type GUID not all zero
        if (!used || last < first)
            continue;
        // The last sector is inclusive: 2048 to 4095 is 2048 sectors. For the widest possible span
        // the + 1 would wrap to 0, so it is left off there.
        const std::uint64_t sectors = last - first == ~std::uint64_t {0} ? last - first : last - first + 1;
        out.push_back(CutEntry(first, sectors, diskBytes));
    }
    return out;
}

}  // namespace

// An unreadable disk, a missing signature and a table without entries all give an empty list.
// Unused slots are skipped, so a position in the list is not a slot number: with slot 1 empty,
// slot 2 comes first. An extended partition is listed as one entry, without the logical ones
// inside it.
std::vector<PartitionEntry> ReadPartitionTable(int fd)
{
    std::vector<PartitionEntry> out;
    auto diskBytes = FileOrDeviceLength(fd);
    std::array<unsigned char, kSector> mbr {};
    if (!diskBytes || !ReadFully(fd, mbr.data(), kSector, 0))
        return out;
    ByteView m(mbr.data(), mbr.size());
    if (m.u16(510) != 0xAA55)
        return out;
    // A volume boot sector carries the same signature: one with a file-system name is no table.
    if (std::memcmp(mbr.data() + 3, "NTFS    ", 8) == 0 || std::memcmp(mbr.data() + 82, "FAT32   ", 8) == 0)
        return out;
    for (int i = 0; i < 4; ++i) {
        std::size_t at = kMbrEntries + 16 * static_cast<std::size_t>(i);
        std::uint8_t type = m.u8(at + 4);
        // A protective entry in any slot hands over to the GPT, and entries collected from earlier
        // slots are dropped.
        if (type == kProtectiveMbr)
            return ReadGpt(fd, *diskBytes);
        if (type == 0)
            continue;
        if (m.u32(at + 12) == 0)
            continue;
        PartitionEntry p = CutEntry(m.u32(at + 8), m.u32(at + 12), *diskBytes);
        p.mbrType = type;
        out.push_back(p);
    }
    return out;
}

// `number` counts from 1 through the list of used entries. The range comes back as it was cut to
// the disk, with no check for overlaps; CheckPartition does that.
std::optional<VolumeRange> FindPartition(int fd, int number)
{
    auto table = ReadPartitionTable(fd);
    if (number < 1 || static_cast<std::size_t>(number) > table.size())
        return std::nullopt;
    return table[static_cast<std::size_t>(number) - 1].range;
}

// `range` is filled in only when no fault is found. The tests run in order, so an entry past the
// disk's end is reported as that even if it also overlaps another.
CheckedPartition CheckPartition(const std::vector<PartitionEntry>& table, int number)
{
    CheckedPartition checked;
    if (number < 1 || static_cast<std::size_t>(number) > table.size())
        return checked;
    const PartitionEntry& entry = table[static_cast<std::size_t>(number) - 1];
    checked.number = number;
    // This comes first because such an entry's range was cut, and its length is no longer what the
    // table says.
    if (entry.pastDiskEnd) {
        checked.fault = PartitionFault::kPastDiskEnd;
        return checked;
    }
    // Sector 0 holds the table (and, on GPT, the protective MBR): no partition may cover it.
    if (entry.range.offset < kSector) {
        checked.fault = PartitionFault::kOverlaps;
        return checked;
    }
    const std::uint64_t end = entry.range.offset + entry.range.length;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const VolumeRange& other = table[i].range;
        // Skips the partition itself and entries without length, such as those cut away because
        // they lie wholly past the disk's end.
        if (i + 1 == static_cast<std::size_t>(number) || other.length == 0)
            continue;
        // Ends are exclusive, so neighbours may touch: a partition ending at byte 1048576 does not
        // overlap one that starts there. The first overlap in list order is the one reported.
        if (other.offset < end && entry.range.offset < other.offset + other.length) {
            checked.fault = PartitionFault::kOverlaps;
            checked.otherNumber = static_cast<int>(i + 1);
            return checked;
        }
    }
    checked.fault = PartitionFault::kNone;
    checked.range = entry.range;
    return checked;
}

CheckedPartition CheckPartition(int fd, int number)
{
    return CheckPartition(ReadPartitionTable(fd), number);
}

namespace {

constexpr std::uint8_t kTypeNtfs = 0x07;
constexpr std::uint8_t kTypeFat32Lba = 0x0C;
constexpr std::uint8_t kTypeFat32Chs = 0x0B;

}  // namespace

namespace {

// The table sector of the disk open at `fd` (whose path, for the read past the cache, is `path`;
// empty: the read-back goes through the cache after the fsync, as for a disk only the
// descriptor names).
class CDiskMbrSector final : public IMbrSector {
public:
    CDiskMbrSector(int fd_, const std::string& path) : fd(fd_), uncached(DiskHandle(fd_, path)) {}

    bool Read(Bytes& sector) override { return ReadFully(fd, sector.data(), sector.size(), 0); }
    bool Write(const Bytes& sector) override
    {
        // The flush belongs to the write: without it the later read-back could run before the
        // sector had been sent to the device.
        if (!WriteFully(fd, sector.data(), sector.size(), 0) || !FlushVolume(fd))
            return false;
        uncached.Written();
        return true;
    }
    bool ReadBack(Bytes& sector) override { return uncached.Read(sector.data(), sector.size(), 0); }

private:
    static VolumeHandle DiskHandle(int fd, const std::string& path)
    {
        VolumeHandle h;
        h.fd = fd;
        h.path = path;
        // If the length cannot be found, one sector is enough, since only sector 0 is read through
        // this handle.
        h.length = FileOrDeviceLength(fd).value_or(kSector);
        h.blockDevice = IsDeviceDescriptor(fd);
        return h;
    }

    int fd;
    UncachedReader uncached;
};

// Changes the MBR entry of the partition at `startSector` from a type in `from` to `to`.
PartitionMark ChangeMbrEntryType(IMbrSector& table, std::uint64_t startSector, std::initializer_list<std::uint8_t> from,
                                 std::uint8_t to, const char* name)
{
    IMbrSector::Bytes mbr {};
    if (!table.Read(mbr)) {
        const int error = errno;
        LogWarning("the partition table could not be read, last error %d", error);
        errno = error;
        return PartitionMark::Failed;
    }
    ByteView m(mbr.data(), mbr.size());
    // Without the signature the sector is not taken for a partition table, and nothing is written.
    if (m.u16(510) != 0xAA55)
        return PartitionMark::NothingToChange;
    for (int i = 0; i < 4; ++i) {
        std::size_t at = kMbrEntries + 16 * static_cast<std::size_t>(i);
        if (m.u8(at + 4) == kProtectiveMbr)
            return PartitionMark::NothingToChange;  // GPT: nothing to change
        // Both the start and the old type must match. An entry that already has the new type is
        // not in `from`, so a repeated call writes nothing and returns NothingToChange.
        if (m.u32(at + 8) != startSector || std::find(from.begin(), from.end(), m.u8(at + 4)) == from.end())
            continue;
        // Only this byte differs from the sector as read; the boot code, the other entries and the
        // signature go back unchanged.
        mbr[at + 4] = to;
        if (!table.Write(mbr)) {
            const int error = errno;
            LogWarning("the partition type could not be changed to %s, last error %d", name, error);
            errno = error;
            return PartitionMark::Failed;
        }
        // A write reported as done is not enough for Changed: the whole sector must read back
        // equal. `back` starts zeroed and so cannot match by itself, as `mbr` carries the
        // signature.
        IMbrSector::Bytes back {};
        if (!table.ReadBack(back) || back != mbr) {
            const int error = back == mbr ? errno : EIO;
            LogWarning("the partition table does not read back with the %s type, last error %d", name, error);
            errno = error;
            return PartitionMark::Failed;
        }
        LogInfo("partition at sector %llu now has the %s type", static_cast<unsigned long long>(startSector), name);
        return PartitionMark::Changed;
    }
    return PartitionMark::NothingToChange;
}

using TableChange = PartitionMark (*)(IMbrSector& table, std::uint64_t startSector);

// Finds the disk that holds the volume and applies `change` to its table. With an offset, the
// volume's descriptor is already the disk's, and the offset gives the start: 1048576 bytes is
// sector 2048. Without one, the volume's path is looked up as a partition device, and a volume
// that is no partition has nothing to change.
PartitionMark MarkPartition(const VolumeHandle& volume, TableChange change)
{
    if (!volume.IsOpen()) {
        errno = EBADF;
        return PartitionMark::Failed;
    }
    if (volume.offset > 0) {
        CDiskMbrSector table(volume.fd, volume.path);
        return change(table, volume.offset / kSector);
    }
    std::string disk;
    std::uint64_t start = 0;
    if (!PartitionOfDisk(volume.path, &disk, &start))
        return PartitionMark::NothingToChange;
    int fd = OpenVolumeFile(disk, VolumeAccess::kReadWrite);
    if (fd < 0) {
        const int error = errno;
        LogWarning("cannot open %s to change the partition type, last error %d", disk.c_str(), error);
        errno = error;
        return PartitionMark::Failed;
    }
    PartitionMark changed = PartitionMark::Failed;
    {
        // The inner block ends the table object's life before the descriptor it uses is closed.
        CDiskMbrSector table(fd, disk);
        changed = change(table, start);
    }
    // close may set errno, which still has to carry the reason for a failed change.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return changed;
}

}  // namespace

// Looks the partition up by its start, since the path gives no position in the list. A fault is
// returned only when the entry is found: a path that is no partition, a disk that cannot be opened
// and a start not in the table all count as no fault.
CheckedPartition CheckPartitionDevice(const std::string& path)
{
    CheckedPartition fine;
    fine.fault = PartitionFault::kNone;
    std::string disk;
    std::uint64_t start = 0;
    if (!PartitionOfDisk(path, &disk, &start))
        return fine;
    int fd = OpenVolumeFile(disk, VolumeAccess::kReadOnly);
    if (fd < 0)
        return fine;
    const std::vector<PartitionEntry> table = ReadPartitionTable(fd);
    ::close(fd);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].range.offset == start * kSector) {
            CheckedPartition checked = CheckPartition(table, static_cast<int>(i + 1));
            if (checked.fault == PartitionFault::kMissing)
                checked.fault = PartitionFault::kNone;
            return checked;
        }
    }
    return fine;
}

// Meant for a result that has a fault: anything other than kPastDiskEnd is worded as an overlap.
// An `otherNumber` of 0 stands for the table sector, as CheckPartition sets a number only when
// another partition is hit.
std::string PartitionFaultText(const std::string& target, int number, const CheckedPartition& checked)
{
    const std::string which = "Partition " + std::to_string(number) + " of '" + target + "'";
    const char* advice = " Correct the partition table first (for example with fdisk); nothing was written.";
    if (checked.fault == PartitionFault::kPastDiskEnd)
        return which + " runs past the end of the disk, so its size is not known." + advice;
    if (checked.otherNumber == 0)
        return which + " covers the partition table itself." + advice;
    return which + " overlaps partition " + std::to_string(checked.otherNumber) +
           ": a volume written there could overwrite that partition's files." + advice;
}

PartitionMark MarkMbrEntryFat32(IMbrSector& table, std::uint64_t startSector)
{
    return ChangeMbrEntryType(table, startSector, {kTypeNtfs}, kTypeFat32Lba, "FAT32");
}

PartitionMark MarkMbrEntryNtfs(IMbrSector& table, std::uint64_t startSector)
{
    // Accepts both FAT32 types, although MarkMbrEntryFat32 writes only the LBA one.
    return ChangeMbrEntryType(table, startSector, {kTypeFat32Lba, kTypeFat32Chs}, kTypeNtfs, "NTFS");
}

PartitionMark MarkMbrEntryNtfsFromFat(IMbrSector& table, std::uint64_t startSector)
{
    // Takes four more old types than MarkMbrEntryNtfs, for volumes that were not FAT32 before.
    return ChangeMbrEntryType(table, startSector, {0x01, 0x04, 0x06, 0x0E, kTypeFat32Chs, kTypeFat32Lba}, kTypeNtfs,
                              "NTFS");
}

// `fd` must be the whole disk, not the partition, because sector 0 of what it names is rewritten.
// `startSector` counts 512-byte sectors from the disk's start.
PartitionMark MarkMbrEntryFat32(int fd, std::uint64_t startSector)
{
    CDiskMbrSector table(fd, "");
    return MarkMbrEntryFat32(table, startSector);
}

PartitionMark MarkMbrEntryNtfs(int fd, std::uint64_t startSector)
{
    CDiskMbrSector table(fd, "");
    return MarkMbrEntryNtfs(table, startSector);
}

PartitionMark MarkMbrEntryNtfsFromFat(int fd, std::uint64_t startSector)
{
    CDiskMbrSector table(fd, "");
    return MarkMbrEntryNtfsFromFat(table, startSector);
}

PartitionMark MarkPartitionNtfsFromFat(const VolumeHandle& volume)
{
    // The name is overloaded; the TableChange parameter selects the version that takes an
    // IMbrSector.
    return MarkPartition(volume, MarkMbrEntryNtfsFromFat);
}

PartitionMark MarkPartitionFat32(const VolumeHandle& volume)
{
    return MarkPartition(volume, MarkMbrEntryFat32);
}

PartitionMark MarkPartitionNtfs(const VolumeHandle& volume)
{
    return MarkPartition(volume, MarkMbrEntryNtfs);
}
