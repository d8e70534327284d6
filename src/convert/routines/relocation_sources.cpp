/*
 * Lists the sectors that the relocation will read, in reading order. Both functions feed clusters
 * to Append, which converts them to sectors and joins neighbours. MoveSources has to see the run
 * lists before PlaceGroups changes them, while LinkCopySources needs the originals' final runs.
 */
#include "convert/routines/relocation_sources.h"

#include "convert/routines/relocation_place.h"
#include "device/volume_device.h"

namespace {

// Appends `clusters` NTFS clusters from `lcn` on, joined to the last stretch where they follow it.
void Append(std::vector<SectorStretch>& stretches, std::int64_t lcn, std::uint64_t clusters, std::uint64_t spc)
{
    if (lcn < 0 || clusters == 0)
        return;  // sparse: nothing on the volume to read
    const std::uint64_t sector = static_cast<std::uint64_t>(lcn) * spc;
    // Only the last stretch is compared, which keeps the reading order. With 8 sectors per
    // cluster, cluster 10 gives {80, 8}, and cluster 11 extends it to {80, 16}.
    if (!stretches.empty() && stretches.back().sector + stretches.back().count == sector)
        stretches.back().count += clusters * spc;
    else
        stretches.push_back({sector, clusters * spc});
}

std::uint64_t SectorsPerCluster(const NBitmap& bitmap)
{
    return bitmap.NtfsClusterBytes() / kSectorSize;
}

}  // namespace

std::vector<SectorStretch> MoveSources(const std::vector<RelocFile>& files, const NBitmap& bitmap)
{
    const std::uint64_t spc = SectorsPerCluster(bitmap);
    std::vector<SectorStretch> stretches;
    const std::uint64_t cb = bitmap.NtfsClusterBytes();
    // With 4096-byte clusters and 5000 valid bytes, VCNs 0 and 1 are listed and VCN 2, at byte
    // 8192, is not.
    ForEachMisplacedGroup(files, bitmap, [&](const RelocFile& file, const GroupWalker& walker, std::uint32_t count,
                                             std::uint64_t firstVcn) {
        // Past the valid length nothing is read: the move writes zeros there.
        for (std::uint32_t i = 0; i < count && (firstVcn + i) * cb < file.validBytes; ++i)
            Append(stretches, walker.Lcn(i), 1, spc);
    });
    return stretches;
}

std::vector<SectorStretch> LinkCopySources(const std::vector<RelocFile>& files, const NBitmap& bitmap)
{
    const std::uint64_t spc = SectorsPerCluster(bitmap);
    std::vector<SectorStretch> stretches;
    for (const RelocFile& file : files) {
        if (!file.linkCopy || file.original >= files.size())
            continue;
        const std::uint64_t cb = bitmap.NtfsClusterBytes();
        for (const DataRun_Entry& run : files[file.original].runs) {
            const std::uint64_t offset = run.startVcn * cb;
            // Runs are in VCN order, so all later ones lie past the valid length too.
            if (offset >= file.validBytes)
                break;
            // Rounds the valid bytes up to clusters without overflowing when validBytes is
            // UINT64_MAX. For 10000 valid bytes, an offset of 4096 and 4096-byte clusters, it
            // gives 5903 / 4096 + 1 = 2.
            Append(stretches, run.lcn, std::min(run.clusters, (file.validBytes - offset - 1) / cb + 1), spc);
        }
    }
    return stretches;
}
