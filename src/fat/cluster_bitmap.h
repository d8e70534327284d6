// The cluster allocator for conversions that grow the cluster size: one bit per NTFS cluster
// (set while the cluster holds data still needed or has been handed out), whole FAT clusters
// handed out on the grid the new boot record fixes, the in-memory FAT and the buffer through
// which file data moves.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fat/held_clusters.h"
#include "fat/ifat.h"
#include "fat/zeroed_table.h"

class CVolumeDevice;

// What the bitmap needs to know of the NTFS volume, as its boot sector declares it.
struct NtfsGeometry {
    std::uint32_t clusterSize = 0;   // bytes per NTFS cluster
    std::uint32_t sectorSize = 0;    // bytes per sector
    std::uint64_t totalSectors = 0;  // sectors of the NTFS volume (low 32 bits are used)
};

class NBitmap : public IFat {
public:
    // FindFreeGroup / FindPartlyUsedGroup found nothing.
    static constexpr std::uint64_t kNone = ~std::uint64_t {0};
    // reservedStart when no FAT cluster is held back.
    static constexpr std::uint32_t kNoReserved = 0xFFFFFFFF;

    // `ratio` is NTFS clusters per FAT cluster. The owner sets dataStart and lastCluster, and
    // hands over fatTable, before anything else is called.
    NBitmap(CVolumeDevice& device, const NtfsGeometry& volume, std::uint32_t ratio);
    NBitmap(const NBitmap&) = delete;
    NBitmap& operator=(const NBitmap&) = delete;

    std::uint32_t GetClusterBytes() override;
    // One free FAT cluster per element, marked in use, chained in the order handed out.
    std::vector<std::uint32_t> AllocChain(std::uint32_t count) override;
    void WriteClusters(const void* buffer, std::uint32_t cluster, std::uint32_t count) override;
    // Unsigned: a cluster in front of dataStart wraps around to a large number.
    std::int64_t ToFatCluster(std::uint64_t lcn) override;

    // Start of the first free FAT cluster from the cursor's FAT cluster on (never the reserved
    // one, nor one with a held cluster); the cursor is left on it. kNone when there is none;
    // then nothing changes.
    std::uint64_t FindFreeGroup();
    // The lowest free, not held member of the first partly used FAT cluster from the cursor's
    // on that has one; the cursor is left on that FAT cluster's start. kNone when there is none.
    std::uint64_t FindPartlyUsedGroup();
    // Every NTFS cluster first .. first + count - 1 lies in the data area and outside the
    // reserved FAT cluster; true for count <= 0.
    bool IsRangeInDataArea(std::int64_t first, std::int32_t count) const;
    // Every member of the FAT cluster holding x is in use.
    bool IsGroupFull(std::int64_t x) const;
    // First member of the FAT cluster that holds NTFS cluster x (towards dataStart for x
    // in front of it).
    std::int64_t GroupStart(std::int64_t x) const;

    // Bits of NTFS clusters. A cluster the array does not cover (the NTFS volume ended inside
    // the last FAT cluster) reads as in use and cannot be marked, so it is never handed out.
    bool TestBit(std::uint64_t cluster) const;
    void SetBit(std::uint64_t cluster);
    void ClearBit(std::uint64_t cluster);
    void SetBits(std::uint64_t first, std::uint64_t count);
    void ClearBits(std::uint64_t first, std::uint64_t count);

    // Held NTFS clusters: free or not, nothing may be handed out there. Holding what NTFS used
    // when the conversion began keeps every write before the commit away from the NTFS volume,
    // including clusters a move has just freed. No cluster is held until Hold is called.
    void Hold(std::uint64_t cluster);
    void Release(std::uint64_t first, std::uint64_t count);
    bool IsHeld(std::uint64_t cluster) const;
    // Holds every cluster that is in use here or in `used`, another map of the same layout
    // covering `usedBits` clusters (those past it count as used); whole bytes at a time.
    void HoldInUse(std::span<const std::uint8_t> used, std::uint64_t usedBits);
    // The first cluster from `from` on that is in use or held; bitCount (or `from`, if larger)
    // when there is none: clusters past the map count as used.
    std::uint64_t NextUsedOrHeld(std::uint64_t from) const;
    // Number of clusters in use among first .. first + count - 1; clusters without a bit count.
    std::int64_t CountInUse(std::int64_t first, std::int64_t count) const;
    // A member of the FAT cluster starting at `start` is held.
    bool AnyHeld(std::int64_t start) const;

    // NTFS cluster at which the next search begins.
    std::uint32_t cursor = 0;
    // NTFS cluster where FAT cluster 2 begins.
    std::uint32_t dataStart = 0;
    // The last NTFS cluster inside the FAT32 volume.
    std::uint32_t lastCluster = 0;
    std::uint32_t ratio;
    // Bit n % 8 of byte n / 8 for NTFS cluster n.
    ZeroedBytes bits;
    std::uint32_t bitCount = 0;
    CVolumeDevice* device;
    NtfsGeometry volume;
    // 512 KiB cut down to whole NTFS clusters: room for one FAT cluster's move.
    std::vector<std::uint8_t> moveBuffer;
    // Entry i is the FAT32 entry of FAT cluster i; the owner allocates it.
    FatTable fatTable;
    // First NTFS cluster of the FAT cluster that allocation skips, or kNoReserved.
    std::uint32_t reservedStart = kNoReserved;
    // Sectors of file data that could not be read while moving and were written as zeros.
    std::uint64_t zeroFilledSectors = 0;

private:
    void Mark(std::uint64_t first, std::uint64_t count, bool inUse);

    // Same layout as `bits`.
    HeldClusters held;

    std::uint32_t ntfsSectorsPerCluster = 0;
};
