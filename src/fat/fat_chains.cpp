#include "fat/fat_chains.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/failure.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/fat_entry_codec.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// FAT32 tables are read this many sectors at a time: a 2 TiB volume's FAT is far too large
// to hold twice.
constexpr std::uint32_t kTablePieceSectors = 2048;
// The free-space count reads the table in pieces of whole entries of every width (FAT12 packs
// two in three bytes), so that no entry straddles two pieces.
constexpr std::size_t kCountPieceBytes = 3 << 18;

std::string Num(std::uint64_t n)
{
    return std::to_string(n);
}

void ReadOrThrow(CVolumeDevice& device, void* into, std::uint64_t sector, std::uint64_t count)
{
    if (!device.ReadSectors(into, sector, count))
        ThrowReadFailure(device, sector);
}

}  // namespace

BootGeometry ReadCheckedBoot(CVolumeDevice& device, const std::array<std::uint8_t, kSectorBytes>& boot)
{
    ByteView v(boot.data(), boot.size());
    if (v.u16(kBootSignature) != kBootSignatureValue)
        ThrowFailure("The volume is not a FAT12, FAT16 or FAT32 volume: its boot sector has no signature.");
    const std::optional<BootGeometry> g = CheckedBootGeometry(boot);
    if (!g || g->ClusterCount() == 0)
        ThrowFailure("The volume is not a FAT12, FAT16 or FAT32 volume we can follow: its boot sector is damaged.");
    if (g->bytesPerSector != kSectorBytes)
        ThrowFailure("The volume has sectors of " + Num(g->bytesPerSector) + " bytes; only 512-byte sectors are converted.");
    // A file system smaller than its device is accepted; only one that reaches past the end is
    // refused.
    if (g->totalSectors > device.GetSectorCount())
        ThrowFailure("The FAT file system says it has " + Num(g->totalSectors) + " sectors, but the volume has only " +
                     Num(device.GetSectorCount()) + ": it is damaged or cut short.");
    // The FAT32 root folder is a cluster chain, so it needs a valid first cluster; on FAT12/16 it
    // is a fixed area whose size is the entry count.
    if (g->type == FatType::kFat32) {
        if (g->rootEntries != 0 || g->rootCluster < kFirstDataCluster || g->rootCluster > g->ClusterCount() + 1)
            ThrowFailure("The FAT32 boot sector names no root folder inside the volume: it is damaged.");
    } else if (g->rootEntries == 0) {
        ThrowFailure("The FAT boot sector gives the root folder no room: it is damaged.");
    }
    // The flag byte lies at a different offset in the FAT32 layout, so it can be read only once
    // the type is known.
    const std::uint8_t flags = v.u8(g->type == FatType::kFat32 ? kBootFlags32 : kBootFlags16);
    if (flags & kBootDirtyFlag)
        ThrowFailure("The volume was not cleanly unmounted (its dirty flag is set). Check it with fsck.fat, "
                     "or let Windows check it, then convert it.");
    return *g;
}

FatChains::FatChains(CVolumeDevice& device, const BootGeometry& g)
    : type(g.type), clusterCount(g.ClusterCount()), next(std::size_t {g.ClusterCount()} + 2)
{
    const auto width = static_cast<unsigned>(type);
    // The bytes that hold entries 0 .. last; the rest of each copy is unused.
    const std::uint64_t usedBytes = FatEntryBytes(type, next.size());
    const std::uint64_t usedSectors = (usedBytes + kSectorBytes - 1) / kSectorBytes;
    // With mirroring off only the active copy counts: the others are left as they were when it
    // was switched off, which a FAT driver never reads.
    if (g.mirroringOff && g.activeFat >= g.fatCount)
        ThrowFailure("The FAT32 boot sector names FAT copy " + Num(g.activeFat + 1) + " as the one in use, but the "
                     "volume has " + Num(g.fatCount) + ": it is damaged. Check it with fsck.fat first.");
    const std::uint64_t tableStart = std::uint64_t {g.reservedSectors} + std::uint64_t {g.activeFat} * g.fatSize;
    std::vector<std::uint8_t> first, other;
    for (std::uint64_t at = 0; at < usedSectors; at += kTablePieceSectors) {
        const std::uint64_t count = std::min<std::uint64_t>(kTablePieceSectors, usedSectors - at);
        // FAT12 entries straddle sectors: the small FAT12/16 tables are read whole.
        const std::uint64_t sectors = type == FatType::kFat32 ? count : usedSectors;
        first.resize(sectors * kSectorBytes);
        ReadOrThrow(device, first.data(), tableStart + at, sectors);
        const std::size_t compared = static_cast<std::size_t>(std::min<std::uint64_t>(first.size(), usedBytes - at * kSectorBytes));
        for (std::uint32_t copy = 1; copy < g.fatCount && !g.mirroringOff; ++copy) {
            other.resize(first.size());
            ReadOrThrow(device, other.data(), g.reservedSectors + std::uint64_t {copy} * g.fatSize + at, sectors);
            // Only the entries count; FAT12 shares the last byte with nothing that matters.
            if (std::memcmp(first.data(), other.data(), compared) != 0)
                ThrowFailure("The FAT copies of the volume differ: it is damaged. Check it with fsck.fat first.");
        }
        // Pieces of whole sectors hold whole FAT32 entries; FAT12/16 come in one piece.
        const std::uint64_t firstEntry = at * kSectorBytes * 8 / width;
        const std::uint64_t entries = std::min<std::uint64_t>(first.size() * 8 / width, next.size() - firstEntry);
        for (std::uint64_t n = 0; n < entries; ++n)
            next[firstEntry + n] = DecodeFatEntry(first, type, n);
        if (type != FatType::kFat32)
            break;
    }
    // Windows clears entry 1's clean bit while the volume is mounted.
    const std::uint32_t clean = type == FatType::kFat16 ? kFat16CleanBit : type == FatType::kFat32 ? kFat32CleanBit : 0;
    if (clean != 0 && (next[1] & clean) == 0)
        ThrowFailure("The volume was not cleanly unmounted (its FAT says so). Check it with fsck.fat, "
                     "or let Windows check it, then convert it.");
}

// The raw entry is stored whatever its kind, so it is a cluster number only when the result is
// kNext. A cluster past the table reads as 1, which names no data cluster.
FatLink FatChains::Link(std::uint32_t cluster, std::uint32_t* following) const
{
    const std::uint32_t entry = cluster < next.size() ? next[cluster] : 1;
    *following = entry;
    return ClassifyFatEntry(type, entry, LastCluster());
}

// The map must have room for LastCluster(), and the caller passes the same one for every chain, or
// cross-links go unseen. When the walk throws, the marks and runs added so far stay behind.
void FatChains::Walk(std::uint32_t firstCluster, std::uint64_t expected, const std::function<std::string()>& what,
                     std::vector<bool>& inUse, std::vector<FatRun>& runs) const
{
    // The description is a function so that its text is built only for a failure.
    auto refuse = [&](const std::string& why) {
        ThrowFailure("The FAT of the volume is damaged: " + what() + " " + why + ". Check it with fsck.fat first.");
    };
    if (firstCluster < kFirstDataCluster || firstCluster > LastCluster())
        refuse("starts outside the data area (cluster " + Num(firstCluster) + ")");
    std::uint64_t length = 0;
    std::uint32_t cluster = firstCluster;
    const std::size_t ownRuns = runs.size();  // runs before it belong to other files
    for (;;) {
        // A cluster seen before is a loop or a cross-link: either way the walk ends here.
        if (inUse[cluster])
            refuse("shares cluster " + Num(cluster) + " with another chain, or loops");
        inUse[cluster] = true;
        ++length;
        // Tested at each step, so an overlong chain stops at its first extra cluster: with 3
        // expected, the fourth is refused before its entry is looked up.
        if (expected != 0 && length > expected)
            refuse("has a cluster chain longer than its size");
        // Neighbouring clusters merge into one run: the chain 5, 6, 7, 20 becomes 3 clusters from
        // 5 and 1 from 20. If the previous file ended at cluster 9 and this one starts at 10, a
        // new run is still begun.
        if (runs.size() > ownRuns && runs.back().first + runs.back().count == cluster)
            ++runs.back().count;
        else
            runs.push_back({cluster, 1});
        std::uint32_t following = 0;
        switch (Link(cluster, &following)) {
        case FatLink::kNext:
            cluster = following;
            continue;
        case FatLink::kEnd:
            // A chain that is too short can be recognised only at its end mark.
            if (expected != 0 && length < expected)
                refuse("has a cluster chain shorter than its size");
            return;
        case FatLink::kFree:
            refuse("has a chain that runs into a free cluster (after cluster " + Num(cluster) + ")");
            break;
        case FatLink::kBad:
            refuse("has a chain that runs into a bad cluster (after cluster " + Num(cluster) + ")");
            break;
        case FatLink::kInvalid:
            refuse("has a chain that leaves the data area (after cluster " + Num(cluster) + ")");
            break;
        }
    }
}

std::optional<std::uint64_t> CountFreeClusters(const BootGeometry& g, const VolumeByteReader& read)
{
    const auto width = static_cast<unsigned>(g.type);
    // Entries 0 and 1 are reserved; clusters run from 2 to last.
    const std::uint64_t last = std::uint64_t {g.ClusterCount()} + 1;
    const std::uint64_t usedBytes = FatEntryBytes(g.type, last + 1);
    // A byte offset using the volume's own sector size, because this count does not require
    // 512-byte sectors.
    const std::uint64_t fatOffset = std::uint64_t {g.reservedSectors} * g.bytesPerSector;
    std::vector<std::uint8_t> piece;
    std::uint64_t free = 0;
    for (std::uint64_t done = 0; done < usedBytes;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCountPieceBytes, usedBytes - done));
        piece.resize(n);
        // A partial count is dropped, as it would pass for a real but too small figure.
        if (!read(fatOffset + done, piece.data(), n))
            return std::nullopt;
        // The division is exact because each earlier piece was full: 786432 bytes hold 524288
        // FAT12, 393216 FAT16 or 196608 FAT32 entries. Index i below therefore counts from the
        // start of the piece, not of the table.
        const std::uint64_t firstEntry = done * 8 / width;
        const std::uint64_t entries = std::min<std::uint64_t>(std::uint64_t {n} * 8 / width, last + 1 - firstEntry);
        for (std::uint64_t i = 0; i < entries; ++i) {
            if (firstEntry + i >= kFirstDataCluster)
                free += DecodeFatEntry(piece, g.type, i) == kFatFree ? 1 : 0;
        }
        done += n;
    }
    return free;
}
