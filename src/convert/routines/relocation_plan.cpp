/*
 * Turns the file tree into a list of RelocFile entries and derives from it the figures the
 * relocation is planned with. CollectFiles comes first, since the marking and counting of file
 * data work on the checked runs it copies. MarkFileClusters fills the used-cluster map and a
 * histogram of grid offsets, from which ChooseGridOffset picks the grid. CountDataClusters needs a
 * bitmap whose data area is already laid out.
 */
#include "convert/routines/relocation_plan.h"

#include <unordered_map>

#include "convert/scan/file_data.h"
#include "log/log.h"

std::vector<RelocFile> CollectFiles(FILE_ITEM* root, std::uint64_t volumeClusters, TreeWalkProgress* walk)
{
    std::vector<RelocFile> files;
    std::unordered_map<std::uint64_t, std::size_t> first;  // record number -> its first name
    ForEachNode(root, [&](FILE_ITEM* node) {
        if (node->IsDirectory())
            return;
        CAttrBase* data = node->record->FindUnnamedData();
        // Resident data lies inside the file record and occupies no clusters, so there is nothing
        // to move.
        if (data && !data->IsNonResident())
            return;
        RelocFile file;
        file.node = node;
        file.noData = !data;
        if (data) {
            file.data = static_cast<CAttrNonResident*>(data);
            // Runs stay in NTFS clusters here: the relocation maps them to FAT clusters itself.
            PrepareRuns(node, *file.data, volumeClusters, 1);
            file.validBytes = ValidDataBytes(*file.data);
            // Copies the entries: moves edit file.runs, while data->runs keeps the NTFS layout
            // that ZeroStaleInPlace later compares against.
            for (DataRun_Entry* run : file.data->runs)
                file.runs.push_back(*run);
            const std::uint64_t number = node->record->recordNumber;
            auto known = first.find(number);
            // The first name met owns the data even if it is flagged as an extra link. If record
            // 50 is listed at index 3 and an extra link to it turns up later, that one gets
            // original = 3.
            if (node->extraLink && known != first.end()) {
                file.linkCopy = true;
                file.original = known->second;
            } else {
                // files.size() is the index this file gets from the push_back below; emplace
                // leaves an entry that already exists as it is.
                first.emplace(number, files.size());
            }
        }
        files.push_back(std::move(file));
    }, walk);
    return files;
}

void WarnNoData(const RelocFile& file)
{
    // The low 48 bits of an NTFS file reference are the record number; the upper 16 hold the
    // sequence number.
    const auto number = file.node && file.node->record ? file.node->record->recordNumber & 0xFFFFFFFFFFFFull : 0;
    LogWarning("There is not DATA_ATTR in %lld nondir File Record", static_cast<long long>(number));
}

std::uint32_t RunOffset(const DataRun_Entry& run, std::uint32_t ratio)
{
    const auto r = static_cast<std::int64_t>(ratio);
    // Gives the place where VCN 0 would fall within a FAT cluster. With a ratio of 8, a run at
    // cluster 21 for VCN 3 gives 5 - 3 = 2; one at cluster 17 gives 1 - 3 = -2, wrapped to 6.
    std::int64_t offset = run.lcn % r - static_cast<std::int64_t>(run.startVcn % ratio);
    if (offset < 0)
        offset += r;
    return static_cast<std::uint32_t>(offset);
}

void MarkFileClusters(const std::vector<RelocFile>& files, UsedClusters& used, std::uint32_t ratio,
                      std::vector<std::uint64_t>& histogram)
{
    for (const RelocFile& file : files) {
        if (file.noData) {
            WarnNoData(file);
            continue;
        }
        if (file.linkCopy)
            continue;  // the same clusters as its original; copied later
        for (const DataRun_Entry& run : file.runs) {
            const auto lcn = static_cast<std::uint64_t>(run.lcn);
            // Two files claiming one cluster: moving either would destroy the other's data.
            for (std::uint64_t c = lcn; c < lcn + run.clusters; ++c) {
                // Tested before this run's own bits are set, so a hit means an earlier run,
                // possibly one of the same file.
                if (used.TestBit(c))
                    RefuseDamagedFile(file.node);
            }
            // The histogram needs at least `ratio` entries. Weighting by length favours the grid
            // that fits the most clusters, not the most runs.
            histogram[RunOffset(run, ratio)] += run.clusters;
            used.SetBits(lcn, run.clusters);
        }
    }
}

std::uint32_t ChooseGridOffset(const std::vector<std::uint64_t>& histogram)
{
    // Also the answer for an empty histogram. For {5, 9, 9, 2} the result is 1.
    std::uint32_t best = 0;
    for (std::uint32_t i = 1; i < histogram.size(); ++i) {
        if (histogram[i] > histogram[best])
            best = i;
    }
    return best;
}

std::uint64_t CountDataClusters(const std::vector<RelocFile>& files, const NBitmap& bitmap, std::uint64_t& outside)
{
    std::uint64_t clusters = 0;
    const std::uint64_t start = bitmap.DataStart();
    const std::uint64_t last = bitmap.LastCluster();
    for (const RelocFile& file : files) {
        if (file.noData || file.runs.empty())
            continue;  // an empty run list needs no cluster
        // Rounded up per file, because files do not share a FAT cluster: 17 NTFS clusters at a
        // ratio of 8 need 3.
        clusters += (RunListClusters(file.runs) + bitmap.Ratio() - 1) / bitmap.Ratio();
        if (file.linkCopy)
            continue;
        for (const DataRun_Entry& run : file.runs) {
            const auto lcn = static_cast<std::uint64_t>(run.lcn);
            const std::uint64_t end = lcn + run.clusters;  // one past the run
            // Counts only the part before the data area: a run over clusters 90 to 109 with a
            // start of 100 adds 10.
            if (lcn < start)
                outside += std::min(end, start) - lcn;
            if (end > last + 1)
                outside += end - std::max(lcn, last + 1);
        }
    }
    return clusters;
}

std::uint64_t CountLinkCopyClusters(const std::vector<RelocFile>& files, std::uint32_t ratio)
{
    std::uint64_t clusters = 0;
    for (const RelocFile& file : files) {
        if (file.linkCopy)
            clusters += (RunListClusters(file.runs) + ratio - 1) / ratio;
    }
    return clusters;
}

std::uint64_t CountSiblingLists(FILE_ITEM* root, TreeWalkProgress* walk)
{
    std::uint64_t lists = root ? 1 : 0;
    ForEachNode(root, [&](FILE_ITEM* node) { lists += node->child ? 1 : 0; }, walk);
    return lists;
}
