// The whole FAT of the new volume in memory, for conversions that keep the cluster size, and
// the writer of both FAT copies.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fat/boot_record.h"
#include "fat/held_clusters.h"
#include "fat/ifat.h"
#include "fat/zeroed_table.h"

class IProgressInfor;

class CVolumeDevice;

class NFat : public IFat {
public:
    // Takes its geometry from a copy of the accepted boot record; the device is not owned.
    NFat(std::span<const std::uint8_t, fat32::kSectorBytes> bootRecord, CVolumeDevice& device);
    NFat(const NFat&) = delete;
    NFat& operator=(const NFat&) = delete;

    std::uint32_t GetClusterBytes() override;
    std::vector<std::uint32_t> AllocChain(std::uint32_t count) override;
    void WriteClusters(const void* buffer, std::uint32_t cluster, std::uint32_t count) override;
    // Below 2 for a cluster in front of the data area.
    std::int64_t ToFatCluster(std::uint64_t lcn) override;
    virtual std::uint32_t GetEntry(std::uint32_t cluster) const;

    // Held clusters: free or not, no chain may take them until they are released.
    void Hold(std::uint32_t cluster) { held.Hold(cluster); }
    void ReleaseHeld() { held.Release(0, table.size()); }
    bool IsHeld(std::uint32_t cluster) const { return held.IsHeld(cluster); }
    // Links every held cluster from `from` on, in order, behind `last`, releases them and ends
    // the chain there; returns how many it linked.
    std::uint64_t ChainHeld(std::uint32_t from, std::uint32_t last);

    // Links the next n free clusters from `nextFree` on (held ones passed over) into a chain and returns its first
    // cluster (0 for n = 0); `last` receives its last one. Throws SimpleException
    // "cann't find free cluster." when the data area runs out.
    std::uint32_t FindFreeChain(std::uint32_t n, std::uint32_t* last = nullptr);
    // Copies one cluster; both numbers count clusters of the FAT size from sector 0 of the
    // volume. An unreadable source is copied as zeros (and counted in zeroFilledSectors); a
    // failed write throws SimpleException with the device's error.
    void CopyCluster(std::uint32_t source, std::uint32_t destination);
    // The same for `count` consecutive clusters, in transfers of up to kCopyBufferBytes. Only
    // the first `keepBytes` bytes are copied; the rest of the clusters is written as zeros, and
    // the source sectors wholly behind them are not read.
    void CopyClusters(std::uint32_t source, std::uint32_t destination, std::uint32_t count,
                      std::uint64_t keepBytes = UINT64_MAX);

    static constexpr std::uint32_t kCopyBufferBytes = 4 << 20;

    // The FAT exactly as it goes to disk, one entry per cluster of the whole FAT size.
    std::span<const std::uint32_t> Table() const { return table; }
    // Whether `cluster` lies inside the table and is free (held ones count as free here).
    bool IsFree(std::uint64_t cluster) const { return cluster < table.size() && table[cluster] == fat32::kFatFree; }
    // Sets the entry of `cluster`: the next cluster of its chain, kFatEndOfChain or kFatFree.
    void SetEntry(std::uint32_t cluster, std::uint32_t value) { table.at(cluster) = value; }
    // Links `count` clusters from `first` on into one chain of their own. False at the first of
    // them that lies past the table or is not free (those before it are linked by then): two
    // chains claiming one cluster mean a damaged volume.
    bool LinkRange(std::uint32_t first, std::uint32_t count);
    // Free clusters from `from` to the end of the data area.
    std::uint64_t CountFree(std::uint32_t from = fat32::kFirstDataCluster) const;
    // The last cluster of the data area, and never past the table.
    std::uint64_t LastCluster() const;

    // Where the search for a free cluster starts; only moves forward until the owner resets it.
    std::uint32_t NextFree() const { return nextFree; }
    void StartFreeSearchAt(std::uint32_t cluster) { nextFree = cluster; }

    const BootRecord& Boot() const { return boot; }
    std::uint32_t FirstDataSector() const { return firstDataSector; }
    // The data area holds clusters 2 .. ClusterCount() + 1.
    std::uint32_t ClusterCount() const { return clusterCount; }
    // Sectors of file data that could not be read and were written as zeros.
    std::uint64_t ZeroFilledSectors() const { return zeroFilledSectors; }

private:
    FatTable table;
    std::uint32_t nextFree = fat32::kFirstDataCluster;
    BootRecord boot;
    std::uint32_t firstDataSector;
    std::uint32_t clusterCount;
    CVolumeDevice* device;
    std::uint64_t zeroFilledSectors = 0;
    std::uint32_t sectorsPerCluster;
    std::uint32_t clusterBytes;  // asked for once per cluster in the planning loops
    std::vector<std::uint8_t> copyBuffer;
    HeldClusters held;
};

// Writes the FAT `table` to both FAT copies that `bootRecord` places, each in pieces of
// kFatPieceSectors, reporting to `progress` (0 to 1) as the pieces are written. False at
// the first failed write (the device holds the error): both copies must be whole.
bool FlushFatTable(std::span<const std::uint8_t, fat32::kSectorBytes> bootRecord, CVolumeDevice& device,
                   std::span<const std::uint32_t> table, IProgressInfor* progress = nullptr);

// Large pieces keep the device streaming: the FAT of a 2 TiB volume is 256 MiB a copy.
inline constexpr std::uint32_t kFatPieceSectors = 8192;

// The bytes of `count` sectors of a FAT copy from its sector `first` on, as they go to disk:
// the table's own memory where the host keeps entries in the disk's byte order, otherwise (and
// past the end of the table, which is free) encoded into `scratch`.
const std::uint8_t* FatSectorBytes(std::span<const std::uint32_t> table, std::uint64_t first, std::uint32_t count,
                                   std::vector<std::uint8_t>& scratch);

// The same bytes, always encoded into `out` (whole sectors from sector `first` on).
void EncodeFatSectors(std::span<const std::uint32_t> table, std::uint64_t first, std::span<std::uint8_t> out);

// A FAT for the layout in `bootRecord`: all clusters free, entries 0 and 1 set.
FatTable MakeEmptyFatTable(std::span<const std::uint8_t, fat32::kSectorBytes> bootRecord);
