/*
 * Finds room for FAT clusters on a volume divided into NTFS clusters and builds the new FAT in
 * memory as it hands them out. A FAT cluster is a group of `ratio` NTFS clusters counted from
 * `dataStart`, and it is free only when none of them is in use or held. Both group searches start
 * at one shared cursor and leave it on the group they found. AllocChain marks its groups in use
 * and links them in the table; WriteClusters turns FAT cluster numbers back into sectors.
 */
#include "fat/cluster_bitmap.h"

#include <algorithm>
#include <cstring>

#include "core/failure.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/boot_record.h"
#include "fat/fat_table.h"
#include "log/log.h"

namespace {

constexpr std::uint32_t kMoveBufferBytes = 524288;

}  // namespace

FatGrid GridOf(std::span<const std::uint8_t, fat32::kSectorBytes> bootRecord, std::uint32_t ntfsSectors)
{
    // With 8-sector FAT clusters and 2-sector NTFS clusters the ratio is 4, and a data area at
    // sector 2048 starts at NTFS cluster 1024. The ratio is a divisor later on, so a FAT cluster
    // must be no smaller than an NTFS cluster.
    const BootGeometry g = ReadBootGeometry(bootRecord);
    FatGrid grid;
    grid.ratio = g.sectorsPerCluster / ntfsSectors;
    grid.dataStart = g.FirstDataSector() / ntfsSectors;
    grid.lastCluster = g.totalSectors / ntfsSectors - 1;
    grid.fatEntries = MakeEmptyFatTable(bootRecord).size();
    return grid;
}

// `held` is sized from the member `used`, not from the moved parameter, so `used` must be declared
// before it. The table gets at least two entries because the reserved ones are set below.
NBitmap::NBitmap(CVolumeDevice& device_, const NtfsGeometry& volume_, const FatGrid& grid_, UsedClusters used_)
    : device(&device_), volume(volume_), grid(grid_), used(std::move(used_)), held(used.Count()),
      fatTable(std::max<std::size_t>(grid.fatEntries, 2)), cursor(grid.dataStart)
{
    ntfsSectorsPerCluster = volume.sectorSize == 0 ? 0 : volume.clusterSize / volume.sectorSize;
    if (volume.clusterSize != 0)
        moveBuffer.resize(std::size_t {volume.clusterSize} * (kMoveBufferBytes / volume.clusterSize));
    fatTable[0] = fat32::kFatEntry0;
    fatTable[1] = fat32::kFatEntry1;
}

std::uint32_t NBitmap::GetClusterBytes()
{
    return volume.clusterSize * grid.ratio;
}

void NBitmap::Hold(std::uint64_t cluster)
{
    held.Hold(cluster);
}

void NBitmap::Release(std::uint64_t first, std::uint64_t count)
{
    held.Release(first, count);
}

void NBitmap::HoldInUse(std::span<const std::uint8_t> usedElsewhere, std::uint64_t usedBits)
{
    const std::uint32_t bitCount = used.Count();
    const std::span<const std::uint8_t> bits = used.Bytes();
    // Bytes that both maps cover in full. With 1,003 clusters here and 1,000 bits there it is 125:
    // words take bytes 0 to 119, the byte loop 120 to 124, and clusters 1000 to 1002 go bit by bit
    // and are held as uncovered.
    const std::uint64_t whole =
        std::min<std::uint64_t>(bitCount, std::min<std::uint64_t>(usedBits, usedElsewhere.size() * 8)) / 8;
    std::uint64_t i = 0;
    for (; i + 8 <= whole; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, usedElsewhere.data() + i, 8);
        std::memcpy(&b, bits.data() + i, 8);
        if ((a | b) != 0)  // otherwise the page of the held set stays untouched
            held.HoldWord(i * 8, a | b);
    }
    for (; i < whole; ++i)
        held.HoldByte(i * 8, static_cast<std::uint8_t>(usedElsewhere[i] | bits[i]));
    // Single bits from there: a cluster the other map does not cover counts as used.
    for (std::uint64_t c = whole * 8; c < bitCount; ++c) {
        const bool inUse = c >= usedBits || c / 8 >= usedElsewhere.size() || ((usedElsewhere[c / 8] >> (c % 8)) & 1) ||
                           TestBit(c);
        if (inUse)
            held.Hold(c);
    }
}

std::uint64_t NBitmap::NextUsedOrHeld(std::uint64_t from) const
{
    const std::uint32_t bitCount = used.Count();
    std::uint64_t c = from;
    while (c < bitCount) {
        // Whole words are skipped only from a multiple of 64 and only while all 64 clusters lie
        // inside the map; the rest goes bit by bit.
        if (c % 64 == 0 && c + 64 <= bitCount) {
            std::uint64_t word;
            std::memcpy(&word, used.Bytes().data() + c / 8, 8);
            word |= held.Word(c);
            if (word == 0) {
                c += 64;
                continue;
            }
        }
        if (TestBit(c) || IsHeld(c))
            return c;
        ++c;
    }
    return std::max<std::uint64_t>(from, bitCount);
}

bool NBitmap::IsHeld(std::uint64_t cluster) const
{
    return held.IsHeld(cluster);
}

bool NBitmap::AnyHeld(std::int64_t start) const
{
    return held.AnyHeld(start, grid.ratio);
}

// With dataStart 10 and ratio 4, 15 gives 14, while 7 gives 10.
std::int64_t NBitmap::GroupStart(std::int64_t x) const
{
    // C's remainder keeps the sign of the difference, so x in front of dataStart moves up.
    return x - (x - std::int64_t {grid.dataStart}) % std::int64_t {grid.ratio};
}

std::uint64_t NBitmap::FindFreeGroup()
{
    const std::int64_t ratio = grid.ratio;
    // The last start whose group still ends inside the volume: with lastCluster 49 and ratio 4 it
    // is 46.
    const std::int64_t limit = std::int64_t {grid.lastCluster} - ratio + 1;
    for (std::int64_t s = GroupStart(cursor); s <= limit; s += ratio) {
        if (reservedStart != kNoReserved && s == std::int64_t {reservedStart})
            continue;
        if (CountInUse(s, ratio) == 0 && !AnyHeld(s)) {
            // The cursor stays on the group found, not behind it, so a second call returns the
            // same group unless it has been marked in use or held.
            cursor = static_cast<std::uint32_t>(s);
            return static_cast<std::uint64_t>(s);
        }
    }
    return kNone;
}

// Returns a single free cluster, not the start of its group. Groups whose unused clusters are all
// held are passed over.
std::uint64_t NBitmap::FindPartlyUsedGroup()
{
    const std::int64_t ratio = grid.ratio;
    const std::int64_t limit = std::int64_t {grid.lastCluster} - ratio + 1;
    for (std::int64_t s = GroupStart(cursor); s <= limit; s += ratio) {
        const std::int64_t inUse = CountInUse(s, ratio);
        if (inUse == 0 || inUse == ratio)
            continue;
        for (std::int64_t m = s; m < s + ratio; ++m) {
            if (m >= 0 && !TestBit(static_cast<std::uint64_t>(m)) && !IsHeld(static_cast<std::uint64_t>(m))) {
                cursor = static_cast<std::uint32_t>(s);
                return static_cast<std::uint64_t>(m);
            }
        }
    }
    return kNone;
}

bool NBitmap::IsRangeInDataArea(std::int64_t first, std::int32_t count) const
{
    if (count <= 0)
        return true;
    const std::int64_t last = first + count - 1;
    if (first < std::int64_t {grid.dataStart} || last > std::int64_t {grid.lastCluster})
        return false;
    if (reservedStart == kNoReserved)
        return true;
    const std::int64_t reserved = reservedStart;
    // With the reserved group at 100 and ratio 4, clusters 96 to 99 pass and 97 to 100 do not.
    return last < reserved || first >= reserved + grid.ratio;
}

bool NBitmap::IsGroupFull(std::int64_t x) const
{
    return CountInUse(GroupStart(x), grid.ratio) == std::int64_t {grid.ratio};
}

// With dataStart 10 and ratio 4, cluster 18 lies in FAT cluster 8 / 4 + 2 = 4. `lcn` is expected
// at or past dataStart.
std::int64_t NBitmap::ToFatCluster(std::uint64_t lcn)
{
    return (static_cast<std::uint32_t>(lcn) - grid.dataStart) / grid.ratio + fat32::kFirstDataCluster;
}

std::vector<std::uint32_t> NBitmap::AllocChain(std::uint32_t count)
{
    std::vector<std::uint32_t> chain(count);
    for (auto& cluster : chain) {
        const std::uint64_t group = FindFreeGroup();
        if (group == kNone)
            ThrowFailure("cann't find free cluster.");
        cluster = static_cast<std::uint32_t>(ToFatCluster(group));
        // Marked at once, or the next search would find this group again.
        SetBits(group, grid.ratio);
    }
    // Linking waits until every group is found, so running out of space leaves the table
    // unchanged, though groups already taken stay marked. Each cluster is first the end of the
    // chain, then overwritten when its successor follows.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        fatTable.at(chain[i]) = fat32::kFatEndOfChain;
        if (i > 0)
            fatTable.at(chain[i - 1]) = chain[i];
    }
    return chain;
}

void NBitmap::WriteClusters(const void* buffer, std::uint32_t cluster, std::uint32_t count)
{
    // The reverse of ToFatCluster, in sectors: cluster 4 with ratio 4, dataStart 10 and 8 sectors
    // per NTFS cluster gives 8 * (4 * 2 + 10) = 144.
    const std::uint32_t sector = ntfsSectorsPerCluster * (grid.ratio * (cluster - fat32::kFirstDataCluster) + grid.dataStart);
    const std::uint32_t sectors = ntfsSectorsPerCluster * grid.ratio * count;
    if (!device->WriteSectors(buffer, sector, sectors)) {
        LogError("WriteSector err, s:%u, n%u", sector, sectors);
        ThrowWriteFailure(*device, "a cluster", sector);
    }
}
