/*
 * Looks for a way into a cluster chain other than the file's own entry and the chain's own links.
 * The chain becomes a list sorted by cluster, and the root cluster, the first FAT and the
 * directory tree are checked against it in that order. A hit in any of them gives Shared, even
 * when the tree walk then fails, so Unreadable means that no sharing was found but the walk was
 * incomplete.
 */
#include "fat/chain_sharing.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/dir_tree_walk.h"
#include "fat/fat_entry_codec.h"
#include "fat/layout.h"

using namespace fat32;

namespace {

constexpr std::uint32_t kPieceSectors = 2048;
constexpr std::uint32_t kNoCluster = 0;

// Each cluster of the chain with the one cluster allowed to link to it (none for the first),
// sorted by cluster.
using Links = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

Links ExpectedLinks(std::span<const std::uint32_t> chain)
{
    Links links;
    links.reserve(chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i)
        links.emplace_back(chain[i], i == 0 ? kNoCluster : chain[i - 1]);
    std::sort(links.begin(), links.end());
    return links;
}

const std::pair<std::uint32_t, std::uint32_t>* Find(const Links& links, std::uint32_t cluster)
{
    // 0 is the smallest possible predecessor, so the search lands on the cluster's first pair
    // whatever predecessor it carries.
    auto it = std::lower_bound(links.begin(), links.end(), std::make_pair(cluster, std::uint32_t {0}));
    return it != links.end() && it->first == cluster ? &*it : nullptr;
}

// Whether an entry of the first FAT outside the chain's own links points into it.
bool LinkedFromElsewhere(CVolumeDevice& device, const BootGeometry& g, const Links& links)
{
    const std::uint64_t entries = std::uint64_t {g.ClusterCount()} + 2;
    // Only sectors that hold entries of real clusters are read: 1,000 clusters make 1,002 entries,
    // and (1002 + 127) / 128 gives 8 sectors.
    const std::uint64_t sectors = std::min<std::uint64_t>(g.fatSize, (entries + kFatEntriesPerSector - 1) / kFatEntriesPerSector);
    std::vector<std::uint8_t> piece(std::size_t {kPieceSectors} * kSectorBytes);
    for (std::uint64_t first = 0; first < sectors; first += kPieceSectors) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceSectors, sectors - first));
        if (!device.ReadSectors(piece.data(), g.reservedSectors + first, n))
            ThrowReadFailure(device, g.reservedSectors + first);
        const std::span<const std::uint8_t> table(piece.data(), std::size_t {n} * kSectorBytes);
        for (std::uint64_t i = 0; i < std::uint64_t {n} * kFatEntriesPerSector; ++i) {
            const std::uint64_t cluster = first * kFatEntriesPerSector + i;
            if (cluster < kFirstDataCluster || cluster >= entries)
                continue;
            const std::uint32_t next = DecodeFatEntry(table, FatType::kFat32, i);
            const auto* link = Find(links, next);
            // In the chain 5, 9, 7 entry 5 may hold 9, but entry 12 holding 9 is a cross-link. The
            // first cluster's predecessor is 0, which this loop skips, so any link to it counts as
            // foreign.
            if (link && link->second != cluster)
                return true;
        }
    }
    return false;
}

}  // namespace

ChainUse CheckChainUse(CVolumeDevice& device, const BootGeometry& g, std::span<const std::uint32_t> chain,
                       std::uint64_t entrySector, std::uint32_t entryOffset)
{
    const Links links = ExpectedLinks(chain);
    if (Find(links, g.rootCluster) || LinkedFromElsewhere(device, g, links))
        return ChainUse::Shared;
    // The file's own entry is told apart by its position, since a second entry may name the same
    // first cluster.
    bool shared = false;
    const bool walked = WalkDirectoryTree(device, g, [&](const DirEntryRef& e) {
        if ((e.sector != entrySector || e.offset != entryOffset) && Find(links, e.firstCluster))
            shared = true;
    });
    if (shared)
        return ChainUse::Shared;
    return walked ? ChainUse::Alone : ChainUse::Unreadable;
}
