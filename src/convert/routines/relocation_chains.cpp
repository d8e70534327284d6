/*
 * Carries the final place of each file's data into the attribute's run list and into the FAT.
 * StoreRuns has to run before the directories are written, since they are built from the
 * attributes, while BuildFatChains fills the table in memory once the data has been moved. Both
 * work from the same RelocFile run lists, and the chaining checks each run before it links it.
 */
#include "convert/routines/relocation_chains.h"

#include <memory>
#include <string>

#include "convert/model/progress.h"
#include "fat/layout.h"
#include "log/log.h"

namespace {

[[noreturn]] void ChainFault(const RelocFile& file, const char* what)
{
    const std::string path = file.node ? file.node->path : "?";
    LogError("relocation left the data of '%s' %s", path.c_str(), what);
    ThrowFailure("The data of '" + path + "' could not be chained in the FAT: " + what + ".");
}

}  // namespace

void StoreRuns(std::vector<RelocFile>& files)
{
    for (RelocFile& file : files) {
        if (!file.data)
            continue;
        MergeAdjacentRuns(file.runs);
        // The attribute gets copies, so later changes to `file.runs` don't reach it.
        file.data->runs.RemoveAll();
        for (const DataRun_Entry& run : file.runs)
            file.data->runs.InsertEntry(std::make_unique<DataRun_Entry>(run));
    }
}

void BuildFatChains(const std::vector<RelocFile>& files, NBitmap& bitmap)
{
    const std::int64_t ratio = bitmap.Ratio();
    FatTable& table = bitmap.Table();
    for (const RelocFile& file : files) {
        if (file.noData)
            continue;
        // Runs that a group shares would otherwise each start a FAT cluster of their own.
        RunList runs = file.runs;
        MergeAdjacentRuns(runs);
        std::uint32_t previous = 0;  // last FAT cluster of the chain so far
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const DataRun_Entry& run = runs[i];
            const bool last = i + 1 == runs.size();
            if (run.lcn < std::int64_t {bitmap.DataStart()} || (run.lcn - std::int64_t {bitmap.DataStart()}) % ratio != 0)
                ChainFault(file, "off the FAT cluster grid");
            // A FAT chain is read as whole clusters end to end, so a partly filled cluster before
            // the last run would shift all the data after it.
            if (!last && run.clusters % static_cast<std::uint64_t>(ratio) != 0)
                ChainFault(file, "in part of a FAT cluster");
            if (!bitmap.IsRangeInDataArea(run.lcn, static_cast<std::int32_t>(run.clusters)))
                ChainFault(file, "outside the data area");
            const auto first = static_cast<std::uint32_t>(bitmap.ToFatCluster(static_cast<std::uint64_t>(run.lcn)));
            // Rounds up for the tail of the last run: with ratio 4, 3 NTFS clusters still take one
            // FAT cluster.
            const auto n = static_cast<std::uint32_t>((run.clusters + ratio - 1) / ratio);
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t c = first + k;
                if (c >= table.size() || table[c] != fat32::kFatFree)
                    ChainFault(file, "in a FAT cluster that another chain holds");
                table[c] = k + 1 < n ? c + 1 : fat32::kFatEndOfChain;
            }
            // Replaces the end mark the previous run left. If runs cover FAT clusters 4 to 5 and
            // then 7, the table first holds 4->5->end, and this step makes it 5->7. Zero can stand
            // for "no run yet" because data clusters start at 2.
            if (previous != 0)
                table[previous] = first;
            previous = first + n - 1;
        }
    }
}
