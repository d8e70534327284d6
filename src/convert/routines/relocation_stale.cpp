/*
 * Handles the stale bytes of data that the relocation leaves in place; data that moves gets its
 * zeros from the move itself. CountStaleSectorsInPlace works on the run lists before the moves and
 * predicts with GroupStays what will stay. ZeroStaleInPlace runs after them and compares file.runs
 * with data->runs, so the final runs must not have been written back yet.
 */
#include "convert/routines/relocation_stale.h"

#include <algorithm>

#include "convert/routines/relocation_place.h"
#include "convert/scan/file_data.h"
#include "convert/write/stale_data.h"
#include "device/volume_device.h"

namespace {

// The stale bytes of a file's own data, in NTFS clusters; empty for link copies and files
// without data.
StaleRange StaleOf(const RelocFile& file, const NBitmap& bitmap)
{
    // A link copy is written afresh with zeros past its valid length, so it has nothing stale to
    // clear.
    if (file.noData || file.linkCopy || !file.data)
        return {};
    return StaleBytes(*file.data, bitmap.NtfsClusterBytes());
}

std::uint64_t SectorsPerCluster(const NBitmap& bitmap)
{
    return bitmap.NtfsClusterBytes() / kSectorSize;
}

// Where the file's data still lies where NTFS has it: the VCNs whose cluster the moves left as
// it was (a cluster moved away and back holds the zeros the move wrote; writing them again does
// no harm).
std::vector<DataStretch> UnmovedStretches(const RelocFile& file, const NBitmap& bitmap, StaleRange stale)
{
    const std::uint64_t cb = bitmap.NtfsClusterBytes();
    const std::uint64_t spc = SectorsPerCluster(bitmap);
    const std::uint64_t firstVcn = stale.first / cb;
    // Rounded outwards to whole clusters: stale bytes 5000 to 13000 with 4096-byte clusters give
    // VCNs 1 to 3. The first stretch may therefore begin with valid bytes, and the exact range has
    // to go along with the stretches.
    const std::uint64_t endVcn = (stale.end + cb - 1) / cb;
    std::vector<DataStretch> stretches;
    for (const DataRun_Entry* original : file.data->runs) {
        std::uint64_t vcn = std::max(firstVcn, original->startVcn);
        const std::uint64_t end = std::min(endVcn, original->startVcn + original->clusters);
        while (vcn < end) {
            const std::size_t i = FindRun(file.runs, vcn);
            if (i == file.runs.size())
                break;
            const DataRun_Entry& now = file.runs[i];
            // The piece ends where either run ends, so comparing its first cluster settles all of
            // it. If VCNs 0 to 9 were at cluster 100 and VCNs 4 to 9 are now at 300, the pieces
            // are 4 clusters, kept, and 6 clusters, left out.
            const std::uint64_t n = std::min(end, now.startVcn + now.clusters) - vcn;
            const auto was = static_cast<std::uint64_t>(original->lcn) + (vcn - original->startVcn);
            const auto is = static_cast<std::uint64_t>(now.lcn) + (vcn - now.startVcn);
            if (was == is)
                stretches.push_back({vcn * cb, is * spc, n * spc});
            vcn += n;
        }
    }
    return stretches;
}

}  // namespace

// Packing may later move groups counted here, so the figure can differ from what ZeroStaleInPlace
// handles.
std::uint64_t CountStaleSectorsInPlace(const std::vector<RelocFile>& files, const NBitmap& bitmap)
{
    const std::uint64_t cb = bitmap.NtfsClusterBytes();
    const std::uint64_t spc = SectorsPerCluster(bitmap);
    std::uint64_t sectors = 0;
    for (const RelocFile& file : files) {
        const StaleRange stale = StaleOf(file, bitmap);
        if (stale.Empty())
            continue;
        std::vector<DataStretch> staying;
        GroupWalker walker(file.runs, bitmap.Ratio());
        std::uint32_t count = 0;
        std::uint64_t firstVcn = 0;
        while (walker.NextGroup(count, firstVcn)) {
            // GroupStays implies consecutive clusters, so one stretch from Lcn(0) on describes the
            // whole group.
            if ((firstVcn + count) * cb > stale.first && GroupStays(bitmap, walker, count, firstVcn))
                staying.push_back({firstVcn * cb, static_cast<std::uint64_t>(walker.Lcn(0)) * spc, count * spc});
        }
        sectors += StaleSectors(staying, stale);
    }
    return sectors;
}

std::uint64_t ZeroStaleInPlace(std::vector<RelocFile>& files, NBitmap& bitmap)
{
    std::uint64_t sectors = 0;
    for (RelocFile& file : files) {
        const StaleRange stale = StaleOf(file, bitmap);
        if (stale.Empty())
            continue;
        bool damaged = false;
        sectors += WriteStaleZeros(bitmap.Device(), UnmovedStretches(file, bitmap, stale), stale, &damaged);
        // The mark is only ever set here, so one left by an earlier move survives.
        if (damaged && file.node)
            file.node->zeroFilled = true;
    }
    return sectors;
}
