// The cluster allocator for conversions that grow the cluster size: one bit per NTFS cluster
// (set while the cluster holds data still needed or has been handed out), whole FAT clusters
// handed out on the grid the new boot record fixes, the in-memory FAT and the buffer through
// which file data moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fat/held_clusters.h"
#include "fat/ifat.h"
#include "fat/layout.h"
#include "fat/used_clusters.h"
#include "fat/zeroed_table.h"

class CVolumeDevice;

// Where the FAT clusters lie over the NTFS clusters.
struct FatGrid {
    std::uint32_t ratio = 0;        // NTFS clusters per FAT cluster
    std::uint32_t dataStart = 0;    // NTFS cluster where FAT cluster 2 begins
    std::uint32_t lastCluster = 0;  // the last NTFS cluster inside the FAT32 volume
    std::size_t fatEntries = 2;     // entries of the FAT
};

// The grid an accepted boot record lays over a volume of NTFS clusters of `ntfsSectors` sectors.
FatGrid GridOf(std::span<const std::uint8_t, fat32::kSectorBytes> bootRecord, std::uint32_t ntfsSectors);

class NBitmap : public IFat {
public:
    // FindFreeGroup / FindPartlyUsedGroup found nothing.
    static constexpr std::uint64_t kNone = ~std::uint64_t {0};
    // ReservedStart() when no FAT cluster is held back.
    static constexpr std::uint32_t kNoReserved = 0xFFFFFFFF;

    // Takes over `used`, the clusters that hold data, for the FAT laid out by `grid`; the FAT
    // starts all free and the search cursor at the data area. The device is not owned.
    NBitmap(CVolumeDevice& device, const NtfsGeometry& volume, const FatGrid& grid, UsedClusters used);
    NBitmap(const NBitmap&) = delete;
    NBitmap& operator=(const NBitmap&) = delete;

    std::uint32_t GetClusterBytes() override;
    // One free FAT cluster per element, marked in use, chained in the order handed out.
    std::vector<std::uint32_t> AllocChain(std::uint32_t count) override;
    void WriteClusters(const void* buffer, std::uint32_t cluster, std::uint32_t count) override;
    // Unsigned: a cluster in front of DataStart() wraps around to a large number.
    std::int64_t ToFatCluster(std::uint64_t lcn) override;

    // Start of the first free FAT cluster from the cursor's FAT cluster on (never the reserved
    // one, nor one with a held cluster); the cursor is left on it. kNone when there is none;
    // then nothing changes.
    std::uint64_t FindFreeGroup();
    // The lowest free, not held member of the first partly used FAT cluster from the cursor's
    // on that has one; the cursor is left on that FAT cluster's start. kNone when there is none.
    std::uint64_t FindPartlyUsedGroup();
    // The searches start from the front of the data area again (moves free clusters behind it).
    void ResetCursor() { cursor = grid.dataStart; }
    void SetCursor(std::uint32_t cluster) { cursor = cluster; }
    std::uint32_t Cursor() const { return cursor; }
    // Every NTFS cluster first .. first + count - 1 lies in the data area and outside the
    // reserved FAT cluster; true for count <= 0.
    bool IsRangeInDataArea(std::int64_t first, std::int32_t count) const;
    // Every member of the FAT cluster holding x is in use.
    bool IsGroupFull(std::int64_t x) const;
    // First member of the FAT cluster that holds NTFS cluster x (towards DataStart() for x
    // in front of it).
    std::int64_t GroupStart(std::int64_t x) const;

    // Bits of NTFS clusters (see UsedClusters).
    bool TestBit(std::uint64_t cluster) const { return used.TestBit(cluster); }
    void SetBit(std::uint64_t cluster) { used.SetBits(cluster, 1); }
    void ClearBit(std::uint64_t cluster) { used.ClearBits(cluster, 1); }
    void SetBits(std::uint64_t first, std::uint64_t count) { used.SetBits(first, count); }
    void ClearBits(std::uint64_t first, std::uint64_t count) { used.ClearBits(first, count); }
    // Number of clusters in use among first .. first + count - 1; clusters without a bit count.
    std::int64_t CountInUse(std::int64_t first, std::int64_t count) const { return used.CountInUse(first, count); }
    const UsedClusters& Used() const { return used; }

    // Held NTFS clusters: free or not, nothing may be handed out there. Holding what NTFS used
    // when the conversion began keeps every write before the commit away from the NTFS volume,
    // including clusters a move has just freed. No cluster is held until Hold is called.
    void Hold(std::uint64_t cluster);
    void Release(std::uint64_t first, std::uint64_t count);
    bool IsHeld(std::uint64_t cluster) const;
    // Holds every cluster that is in use here or in `usedElsewhere`, another map of the same
    // layout covering `usedBits` clusters (those past it count as used); whole bytes at a time.
    void HoldInUse(std::span<const std::uint8_t> usedElsewhere, std::uint64_t usedBits);
    // The first cluster from `from` on that is in use or held; BitCount() (or `from`, if
    // larger) when there is none: clusters past the map count as used.
    std::uint64_t NextUsedOrHeld(std::uint64_t from) const;
    // A member of the FAT cluster starting at `start` is held.
    bool AnyHeld(std::int64_t start) const;

    // The FAT cluster starting at `start` (an NTFS cluster) is skipped by allocation until
    // Unreserve; tests and the root directory use it.
    void Reserve(std::uint32_t start) { reservedStart = start; }
    void Unreserve() { reservedStart = kNoReserved; }
    std::uint32_t ReservedStart() const { return reservedStart; }

    std::uint32_t Ratio() const { return grid.ratio; }
    std::uint32_t DataStart() const { return grid.dataStart; }
    std::uint32_t LastCluster() const { return grid.lastCluster; }
    std::uint32_t BitCount() const { return used.Count(); }
    std::uint32_t NtfsClusterBytes() const { return volume.clusterSize; }

    // Entry i is the FAT32 entry of FAT cluster i.
    FatTable& Table() { return fatTable; }
    const FatTable& Table() const { return fatTable; }

    // What moves file data: the device, and a buffer of 512 KiB cut down to whole NTFS
    // clusters (room for one FAT cluster's move).
    CVolumeDevice& Device() const { return *device; }
    std::span<std::uint8_t> MoveBuffer() { return moveBuffer; }
    std::size_t MoveBufferBytes() const { return moveBuffer.size(); }
    // Sectors of file data that could not be read while moving and were written as zeros.
    void CountZeroFilled(std::uint64_t sectors) { zeroFilledSectors += sectors; }
    std::uint64_t ZeroFilledSectors() const { return zeroFilledSectors; }

private:
    CVolumeDevice* device;
    NtfsGeometry volume;
    FatGrid grid;
    UsedClusters used;
    HeldClusters held;
    FatTable fatTable;
    std::vector<std::uint8_t> moveBuffer;
    // NTFS cluster at which the next search begins.
    std::uint32_t cursor = 0;
    // First NTFS cluster of the FAT cluster that allocation skips, or kNoReserved.
    std::uint32_t reservedStart = kNoReserved;
    std::uint64_t zeroFilledSectors = 0;
    std::uint32_t ntfsSectorsPerCluster = 0;
};
