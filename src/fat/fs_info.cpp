/*
 * Turns an in-memory FAT into FSInfo bytes, reads the counts back and adjusts them in place.
 * Nothing here touches a device: callers get sector numbers and bytes and do the reading and
 * writing themselves. Adjusting goes through the signature check first, so a sector that fails it
 * stays unchanged.
 */
#include "fat/fs_info.h"

#include <algorithm>

#include "platform/encoded.h"
#include "platform/le.h"

using namespace fat32;

void BuildFsInfo(std::span<const std::uint8_t, kSectorBytes> record, std::span<const std::uint32_t> fatTable,
                 std::span<std::uint8_t, kSectorBytes> sector)
{
    std::fill(sector.begin(), sector.end(), std::uint8_t {0});
    // Cluster numbers start at 2, so 100 clusters are 2..101 and the last is the count plus 1.
    const std::uint64_t lastCluster = std::uint64_t {ReadBootGeometry(record).ClusterCount()} + 1;

    // Without the whole FAT the counts are unknown, which FSInfo can say.
    std::uint32_t freeCount = kFsInfoUnknown;
    std::uint32_t nextFree = kFsInfoUnknown;
    if (fatTable.size() > lastCluster) {
        // The lowest free cluster, then a count of all: one forward pass each.
        std::uint64_t c = kFirstDataCluster;
        while (c <= lastCluster && fatTable[c] != kFatFree)
            ++c;
        if (c <= lastCluster)
            nextFree = static_cast<std::uint32_t>(c);
        std::uint32_t count = 0;
        // Everything below c is taken, so counting starts there. On a full volume c is already
        // past the end, which gives 0 free and leaves the next-free hint unknown.
        for (; c <= lastCluster; ++c)
            count += fatTable[c] == kFatFree ? 1u : 0u;
        freeCount = count;
    }

    ByteWriter w(sector.data(), sector.size());
    w.u32(kFsInfoLeadSig, kFsInfoLeadValue);
    w.u32(kFsInfoStructSig, kFsInfoStructValue);
    w.u32(kFsInfoFreeCount, freeCount);
    w.u32(kFsInfoNextFree, nextFree);
    w.u32(kFsInfoTrailSig, kFsInfoTrailValue);
    CheckEncoded(w, "the FSInfo sector");
}

std::optional<FsInfoCounts> ReadFsInfoCounts(std::span<const std::uint8_t, kSectorBytes> sector)
{
    const ByteView v(sector.data(), sector.size());
    if (v.u32(kFsInfoLeadSig) != kFsInfoLeadValue || v.u32(kFsInfoStructSig) != kFsInfoStructValue)
        return std::nullopt;
    return FsInfoCounts {v.u32(kFsInfoFreeCount), v.u32(kFsInfoNextFree)};
}

std::vector<std::uint64_t> FsInfoSectors(const BootGeometry& g)
{
    std::vector<std::uint64_t> sectors;
    // FSInfo at 1 and the backup at 6 give sectors 1 and 7. A backup sector of 0 makes both equal,
    // and the second is dropped.
    for (const std::uint64_t at : {std::uint64_t {g.fsInfoSector}, std::uint64_t {g.backupSector} + g.fsInfoSector}) {
        if (at == 0 || at >= g.reservedSectors || std::find(sectors.begin(), sectors.end(), at) != sectors.end())
            continue;
        sectors.push_back(at);
    }
    return sectors;
}

bool AddFreeClusters(std::span<std::uint8_t, kSectorBytes> sector, std::uint64_t clusters, std::uint32_t clusterCount)
{
    const std::optional<FsInfoCounts> counts = ReadFsInfoCounts(sector);
    if (!counts || counts->freeCount == kFsInfoUnknown)
        return false;
    ByteWriter w(sector.data(), sector.size());
    // Capped in 64 bits before narrowing: 10 free plus 5 freed on 12 clusters stores 12. The
    // next-free hint is not touched.
    w.u32(kFsInfoFreeCount, static_cast<std::uint32_t>(std::min<std::uint64_t>(counts->freeCount + clusters, clusterCount)));
    CheckEncoded(w, "the FSInfo sector");
    return true;
}
