// The partitions of a whole-disk image or disk (MBR or GPT), so that one of them can be
// addressed as the volume.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/volume.h"

struct PartitionEntry {
    VolumeRange range;
    std::uint8_t mbrType = 0;  // 0 for a GPT entry
    bool pastDiskEnd = false;  // the entry runs past the disk's end; `range` is cut there
};

// Partitions in table order (MBR primaries, or GPT entries); empty when the first sector
// holds no partition table. Entries that leave the disk are cut at its end (and marked).
std::vector<PartitionEntry> ReadPartitionTable(int fd);

// Partition `number` (1-based) of the disk at fd, as the table says (cut at the disk's end).
std::optional<VolumeRange> FindPartition(int fd, int number);

// Why a partition cannot be written as a volume: a file system sized by its entry would count
// another partition's sectors, or sectors the disk does not have, as its own.
enum class PartitionFault {
    kNone,
    kMissing,      // no such entry
    kPastDiskEnd,  // the entry runs past the disk's end
    kOverlaps,     // the entry shares sectors with another entry or with the table itself
};

struct CheckedPartition {
    std::optional<VolumeRange> range;  // only when fault is kNone
    PartitionFault fault = PartitionFault::kMissing;
    int number = 0;       // the entry's place in the table (1-based)
    int otherNumber = 0;  // kOverlaps: the entry it shares sectors with (0: the table's own sector)
};

// Partition `number` (1-based) of the disk at fd, only when its entry lies wholly inside the
// disk and shares no sector with any other entry.
CheckedPartition CheckPartition(int fd, int number);
CheckedPartition CheckPartition(const std::vector<PartitionEntry>& table, int number);

// The same for a partition block device (`/dev/sdb1`), through its parent disk's table; kNone
// for anything else, or when the parent disk cannot be read (the kernel's view is all there is).
CheckedPartition CheckPartitionDevice(const std::string& path);

// The user's message for a partition that is refused (fault is not kNone or kMissing).
std::string PartitionFaultText(const std::string& target, int number, const CheckedPartition& checked);

// After a conversion to FAT32: the MBR entry of the partition the volume lies in changes from
// NTFS (0x07) to FAT32 with LBA (0x0C), since some devices go by the type. The volume is either
// a partition of the disk the handle opened (offset > 0) or a partition block device whose
// parent disk holds the table. GPT and volumes without a table are left alone.
enum class PartitionMark {
    Changed,
    NothingToChange,  // no MBR entry of NTFS type for the volume (GPT, no table, not a partition)
    Failed,           // the table could not be read or written; errno holds why
};
PartitionMark MarkPartitionFat32(const VolumeHandle& volume);

// The table's sector as a change of type reads it, writes it (durably) and reads it back from
// the medium past every cache: a write the disk reports done but never keeps must not pass for
// a type that changed. Tests put doubles here.
class IMbrSector {
public:
    using Bytes = std::array<unsigned char, 512>;
    virtual bool Read(Bytes& sector) = 0;
    virtual bool Write(const Bytes& sector) = 0;  // written and flushed
    virtual bool ReadBack(Bytes& sector) = 0;

protected:
    ~IMbrSector() = default;
};

// The changes below on a table sector of the caller's. A read-back that differs is Failed with
// errno EIO.
PartitionMark MarkMbrEntryFat32(IMbrSector& table, std::uint64_t startSector);
PartitionMark MarkMbrEntryNtfs(IMbrSector& table, std::uint64_t startSector);
PartitionMark MarkMbrEntryNtfsFromFat(IMbrSector& table, std::uint64_t startSector);

// The same on a disk opened at `fd`, for the partition starting at `startSector`.
PartitionMark MarkMbrEntryFat32(int fd, std::uint64_t startSector);

// The undo of a conversion: the entry goes back from FAT32 (0x0B or 0x0C) to NTFS (0x07).
PartitionMark MarkPartitionNtfs(const VolumeHandle& volume);
PartitionMark MarkMbrEntryNtfs(int fd, std::uint64_t startSector);

// After a conversion from FAT to NTFS: the entry goes from any FAT type (FAT12 0x01, FAT16
// 0x04, 0x06, 0x0E, FAT32 0x0B, 0x0C) to NTFS (0x07). Entries of other types are left alone.
PartitionMark MarkPartitionNtfsFromFat(const VolumeHandle& volume);
PartitionMark MarkMbrEntryNtfsFromFat(int fd, std::uint64_t startSector);
