/*
 * Turns a FAT volume already read into memory into the input for building NTFS over it in place.
 * MakeNtfsInput drives the work: it makes one node per FAT entry, points each file's runs at the
 * clusters where its data already lies, and adds the map of clusters that may be written and the
 * runs of bad ones. Both the runs and the map rely on an NTFS cluster size that divides the FAT
 * cluster and the start of the data area. The two byte totals are taken from the finished input.
 */
#include "convert/to_ntfs/ntfs_input.h"

#include <algorithm>

#include "convert/names/dos_time.h"
#include "fat/layout.h"
#include "log/log.h"
#include "platform/codepage437.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// The attributes NTFS keeps as FAT gave them; the folder and volume bits are NTFS's own.
constexpr std::uint8_t kKeptAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// The file's runs in NTFS clusters, cut to the clusters its size needs: the rest of its last
// FAT cluster becomes free space on NTFS.
std::vector<NtfsRun> RunsOf(const FatVolume& fat, const FatEntry& entry, std::uint32_t ntfsCluster)
{
    std::vector<NtfsRun> runs;
    if (entry.IsDirectory())
        return runs;
    const BootGeometry& g = fat.geometry;
    const std::uint64_t perFatCluster = fat.ClusterBytes() / ntfsCluster;
    // Rounded up in 64 bits, so a size near 4 GiB cannot wrap. With 4096-byte clusters, 5000 bytes
    // want 2; a 32 KiB FAT cluster offers 8, and the run is cut to 2. An empty file wants none and
    // gets no runs.
    std::uint64_t wanted = (std::uint64_t {entry.size} + ntfsCluster - 1) / ntfsCluster;
    for (std::uint32_t r = 0; r < entry.runCount && wanted > 0; ++r) {
        const FatRun& run = fat.runs[entry.firstRun + r];
        const std::uint64_t lcn = g.ClusterSector(run.first) * kSectorBytes / ntfsCluster;
        const std::uint64_t clusters = std::min<std::uint64_t>(std::uint64_t {run.count} * perFatCluster, wanted);
        runs.push_back({lcn, clusters});
        wanted -= clusters;
    }
    return runs;
}

// The NTFS clusters of the FAT clusters marked bad, neighbours joined into one run.
std::vector<NtfsRun> BadRunsOf(const FatVolume& fat, std::uint32_t ntfsCluster)
{
    std::vector<NtfsRun> runs;
    const std::uint64_t perFatCluster = fat.ClusterBytes() / ntfsCluster;
    for (std::uint32_t cluster : fat.badClusters) {
        const std::uint64_t lcn = fat.geometry.ClusterSector(cluster) * kSectorBytes / ntfsCluster;
        // Only a cluster that directly follows the previous one in the list is joined: at 8 NTFS
        // clusters each, bad clusters at 1024 and 1032 give one run of 16 from 1024.
        if (!runs.empty() && runs.back().lcn + runs.back().clusters == lcn)
            runs.back().clusters += perFatCluster;
        else
            runs.push_back({lcn, perFatCluster});
    }
    return runs;
}

// Marks the NTFS clusters that may be overwritten: free FAT clusters and whatever lies behind the
// data area. Everything in front of the data area stays false, and so does the unused tail of a
// file's last FAT cluster, since that FAT cluster is still in use.
std::vector<bool> WritableClusters(const FatVolume& fat, std::uint32_t ntfsCluster, std::uint64_t volumeSectors)
{
    const BootGeometry& g = fat.geometry;
    const std::uint64_t volumeBytes = volumeSectors * kSectorBytes;
    const std::uint64_t dataStart = std::uint64_t {g.FirstDataSector()} * kSectorBytes;
    const std::uint64_t dataEnd = dataStart + std::uint64_t {g.ClusterCount()} * fat.ClusterBytes();
    std::vector<bool> writable(volumeBytes / ntfsCluster, false);
    // The cluster grid divides the data area's start and the FAT cluster: every NTFS cluster
    // lies inside one FAT cluster or wholly in front of or behind the data area.
    for (std::uint64_t lcn = dataStart / ntfsCluster; lcn < writable.size(); ++lcn) {
        const std::uint64_t at = lcn * ntfsCluster;
        if (at >= dataEnd) {
            writable[lcn] = true;
            continue;
        }
        // FAT numbers its data clusters from 2: with 32 KiB FAT clusters, the first 32 KiB of the
        // data area belong to cluster 2, the next to cluster 3. A number beyond the in-use map
        // counts as not writable.
        const std::uint64_t fatCluster = (at - dataStart) / fat.ClusterBytes() + kFirstDataCluster;
        writable[lcn] = fatCluster < fat.inUse.size() && !fat.inUse[fatCluster];
    }
    // Done last, so bad clusters are excluded even where the in-use map shows them free.
    for (const NtfsRun& run : BadRunsOf(fat, ntfsCluster))
        std::fill_n(writable.begin() + static_cast<std::ptrdiff_t>(run.lcn), run.clusters, false);
    return writable;
}

}  // namespace

std::u16string FatLabelText(const FatVolume& fat)
{
    // The root's entry is the label Windows shows; the boot sector's copy stands in for it.
    const auto& label = fat.label ? fat.label : fat.bootLabel;
    if (!label)
        return {};
    std::u16string text;
    for (std::uint8_t b : *label)
        text.push_back(Cp437Decode(b));
    // FAT pads labels with spaces; one made only of spaces comes out empty.
    while (!text.empty() && text.back() == u' ')
        text.pop_back();
    return text;
}

NtfsBuildInput MakeNtfsInput(const FatVolume& fat, const NtfsInputPlace& place, std::int64_t now)
{
    NtfsBuildInput input;
    const BootGeometry& g = fat.geometry;
    // The writable map below is sized from this same value, so space beyond the FAT volume's own
    // sectors becomes writable too.
    input.volumeSectors = std::max<std::uint64_t>(place.volumeSectors, g.totalSectors);
    input.clusterBytes = place.clusterBytes;
    input.sectorsPerTrack = place.sectorsPerTrack;
    input.heads = place.heads;
    input.hiddenSectors = place.hiddenSectors;
    // The low half is the FAT serial, the high half its complement: 0x12345678 gives
    // 0xEDCBA98712345678.
    input.serial = (std::uint64_t {~fat.serial} << 32) | fat.serial;
    input.label = FatLabelText(fat);
    input.nodes.reserve(fat.entries.size());
    for (const FatEntry& entry : fat.entries) {
        NtfsBuildNode node;
        node.directory = entry.IsDirectory();
        // Copied unchanged, which holds only while nodes are pushed one per entry and in the same
        // order.
        node.parent = entry.parent;
        // The root is recognised by its address, so the loop must go by reference. It takes no
        // name, dates or runs from FAT.
        if (&entry == &fat.entries.front()) {
            node.creationTime = node.modificationTime = node.accessTime = now;
            input.nodes.push_back(std::move(node));
            continue;
        }
        node.name = DisplayName(entry);
        const std::u16string shortName = StoredShortName(entry.shortName);
        // The comparison is exact, so names that differ only in case still keep both.
        if (shortName != node.name)
            node.dosName = shortName;
        node.fileAttributes = entry.attributes & kKeptAttributes;
        node.creationTime = static_cast<std::int64_t>(fat_time::DosDateTimeToFileTime(entry.createDate, entry.createTime, entry.createTenth));
        node.modificationTime = static_cast<std::int64_t>(fat_time::DosDateTimeToFileTime(entry.writeDate, entry.writeTime, 0));
        node.accessTime = static_cast<std::int64_t>(fat_time::DosDateTimeToFileTime(entry.accessDate, 0, 0));
        // FAT leaves creation and access dates 0 where a writer did not keep them.
        if (entry.createDate == 0)
            node.creationTime = node.modificationTime;
        if (entry.accessDate == 0)
            node.accessTime = node.modificationTime;
        node.size = entry.size;
        node.runs = RunsOf(fat, entry, place.clusterBytes);
        input.nodes.push_back(std::move(node));
    }
    input.writable = WritableClusters(fat, place.clusterBytes, input.volumeSectors);
    input.badClusters = BadRunsOf(fat, place.clusterBytes);
    // This counts FAT clusters, not the NTFS clusters they become.
    if (!fat.badClusters.empty())
        LogInfo("%llu free clusters are marked bad; NTFS lists them in $BadClus and keeps them out of use.",
                static_cast<unsigned long long>(fat.badClusters.size()));
    return input;
}

std::uint64_t BadClusterBytes(const NtfsBuildInput& input)
{
    std::uint64_t clusters = 0;
    for (const NtfsRun& run : input.badClusters)
        clusters += run.clusters;
    return clusters * input.clusterBytes;
}

// Counts whole NTFS clusters, not file sizes: a 5000-byte file in 4096-byte clusters adds 8192.
std::uint64_t DataBytesInRuns(const NtfsBuildInput& input)
{
    std::uint64_t clusters = 0;
    for (const NtfsBuildNode& node : input.nodes)
        for (const NtfsRun& run : node.runs)
            clusters += run.clusters;
    return clusters * input.clusterBytes;
}
