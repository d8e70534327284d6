/*
 * Moves file contents stored inside NTFS records out into FAT clusters, which FAT needs for any
 * file that is not empty. CountResidentClusters gives the number of clusters and WriteResidentData
 * allocates and fills them; both use the same selection and rounding, so they agree when given the
 * same tree and cluster size.
 */
#include "convert/write/resident_data.h"

#include <algorithm>
#include <vector>

#include "ntfs/attr_base.h"

namespace {

CAttrResident* ResidentData(FILE_ITEM* node)
{
    if (node->IsDirectory())
        return nullptr;
    CAttrBase* data = node->record->FindUnnamedData();
    // The cast relies on the test before it. Null covers directories, files without unnamed data
    // and data already in clusters.
    return data && !data->IsNonResident() ? static_cast<CAttrResident*>(data) : nullptr;
}

std::uint64_t ClustersFor(std::uint64_t bytes, std::uint32_t clusterBytes)
{
    // Rounds up: 700 bytes in 512-byte clusters need 2, and 0 bytes need none.
    return (bytes + clusterBytes - 1) / clusterBytes;
}

}  // namespace

std::uint64_t CountResidentClusters(FILE_ITEM* first, std::uint32_t clusterBytes, TreeWalkProgress* walk)
{
    std::uint64_t clusters = 0;
    ForEachNode(
        first,
        [&](FILE_ITEM* node) {
            if (CAttrResident* data = ResidentData(node))
                clusters += ClustersFor(data->GetDataSize(), clusterBytes);
        },
        walk);
    return clusters;
}

void WriteResidentData(FILE_ITEM* first, IFat& fat)
{
    std::uint32_t clusterBytes = fat.GetClusterBytes();
    std::vector<std::uint8_t> buffer;
    ForEachNode(first, [&](FILE_ITEM* node) {
        CAttrResident* data = ResidentData(node);
        if (!data)
            return;
        std::uint64_t size = data->GetDataSize();
        auto n = static_cast<std::uint32_t>(ClustersFor(size, clusterBytes));
        // An empty file gets no chain, and its firstCluster is left alone.
        if (n == 0)
            return;
        std::vector<std::uint32_t> chain = fat.AllocChain(n);
        data->firstCluster = chain.front();
        // Zeros behind the data's end, so the slack of the last cluster holds nothing stale.
        buffer.assign(static_cast<std::size_t>(n) * clusterBytes, 0);
        std::uint32_t actual = 0;
        data->ReadData(0, buffer.data(), static_cast<std::uint32_t>(size), &actual);
        // Written cluster by cluster, so the chain need not be contiguous.
        for (std::uint32_t i = 0; i < n; ++i)
            fat.WriteClusters(buffer.data() + static_cast<std::size_t>(i) * clusterBytes, chain[i], 1);
    });
}
