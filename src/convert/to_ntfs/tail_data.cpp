/*
 * Frees the end of the NTFS volume from a file's data in two phases. The first works on the build
 * input alone: it swaps the file's out-of-reach clusters for free ones and returns the list of
 * moves. The other two take that list to the device, copying the clusters and then comparing both
 * places. The input must be changed before planning, so that the metadata is not laid over the new
 * places.
 */
#include "convert/to_ntfs/tail_data.h"

#include <vector>

#include "device/volume_device.h"
#include "device/write_failure.h"

namespace {

// The NTFS volume's whole clusters: the last sector is the boot sector's copy.
std::uint64_t VolumeClusters(const NtfsBuildInput& input)
{
    // With 4096-byte clusters, 2048 sectors give 2047 / 8 = 255 clusters, so sectors 2040 to 2047
    // lie in none.
    return (input.volumeSectors - 1) / (input.clusterBytes / kSectorSize);
}

}  // namespace

std::vector<TailMove> MoveTailData(NtfsBuildInput& input, std::size_t node)
{
    std::vector<TailMove> moves;
    if (node >= input.nodes.size() || input.volumeSectors < 2)
        return moves;
    const std::uint64_t clusters = VolumeClusters(input);
    const std::vector<NtfsRun>& old = input.nodes[node].runs;
    std::uint64_t outside = 0;
    // A run of 10 clusters at 250 in a volume of 255 adds 260 - 255 = 5.
    for (const NtfsRun& run : old)
        if (run.lcn + run.clusters > clusters)
            outside += run.lcn + run.clusters - std::max(run.lcn, clusters);
    if (outside == 0)
        return moves;
    // The free clusters nearest the end, so that the metadata keeps the long stretches.
    std::vector<std::uint64_t> free;
    for (std::uint64_t lcn = std::min<std::uint64_t>(clusters, input.writable.size()); lcn-- > 0 && free.size() < outside;)
        if (input.writable[lcn])
            free.push_back(lcn);
    // Nothing in the input has changed up to here, so giving up needs no undoing.
    if (free.size() < outside)
        return moves;
    std::vector<NtfsRun> runs;
    // Clusters arrive one at a time in file order; neighbours are joined again, so 250 to 254 end
    // as one run of 5.
    const auto append = [&runs](std::uint64_t lcn, std::uint64_t count) {
        if (!runs.empty() && runs.back().lcn + runs.back().clusters == lcn)
            runs.back().clusters += count;
        else
            runs.push_back({lcn, count});
    };
    std::size_t next = 0;
    for (const NtfsRun& run : old) {
        for (std::uint64_t i = 0; i < run.clusters; ++i) {
            const std::uint64_t lcn = run.lcn + i;
            if (lcn < clusters) {
                append(lcn, 1);
                continue;
            }
            // The loop meets exactly the clusters counted in `outside`, so `next` stays within
            // `free`.
            const std::uint64_t to = free[next++];
            input.writable[to] = false;
            if (!moves.empty() && moves.back().from + moves.back().clusters == lcn &&
                moves.back().to + moves.back().clusters == to)
                ++moves.back().clusters;
            else
                moves.push_back({lcn, to, 1});
            append(to, 1);
        }
    }
    input.nodes[node].runs = std::move(runs);
    // The data is gone from there as NTFS sees it: the boot sector's copy may take its place.
    for (std::uint64_t lcn = clusters; lcn < input.writable.size(); ++lcn)
        input.writable[lcn] = true;
    return moves;
}

// Sources lie at or past the last whole cluster and targets before it, so no copy overwrites data
// another move has yet to read.
void CopyTailData(CVolumeDevice& device, const std::vector<TailMove>& moves, std::uint32_t clusterBytes)
{
    const std::uint64_t spc = clusterBytes / kSectorSize;
    std::vector<std::uint8_t> bytes;
    for (const TailMove& m : moves) {
        bytes.resize(m.clusters * clusterBytes);
        if (!device.ReadSectors(bytes.data(), m.from * spc, m.clusters * spc))
            ThrowReadFailure(device, m.from * spc);
        if (!device.WriteSectors(bytes.data(), m.to * spc, m.clusters * spc))
            ThrowWriteFailure(device, "file data moved from the volume's end", m.to * spc);
    }
}

// Must run before the backup boot sector is written: that changes the old place, which is read
// again here as the reference.
void VerifyTailData(CVolumeDevice& device, const std::vector<TailMove>& moves, std::uint32_t clusterBytes)
{
    const std::uint64_t spc = clusterBytes / kSectorSize;
    std::vector<std::uint8_t> original, copy;
    for (const TailMove& m : moves) {
        original.resize(m.clusters * clusterBytes);
        copy.resize(original.size());
        if (!device.ReadSectors(original.data(), m.from * spc, m.clusters * spc))
            ThrowReadFailure(device, m.from * spc);
        if (!device.ReadBackSectors(copy.data(), m.to * spc, m.clusters * spc))
            ThrowReadFailure(device, m.to * spc);
        if (copy != original)
            ThrowReadBackMismatch("file data moved to sector " + std::to_string(m.to * spc));
    }
}
