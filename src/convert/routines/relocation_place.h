// Putting every file's data into whole FAT clusters of its own: groups that are split,
// off the grid or outside the data area move to free FAT clusters; when those run out,
// single clusters are packed into partly used FAT clusters to free whole ones.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/routines/relocation_plan.h"
#include "convert/routines/relocation_runs.h"
#include "fat/cluster_bitmap.h"

// The group that the walker just handed out can stay: its clusters follow one another from
// a FAT cluster start, inside the data area and outside the held-back FAT cluster.
bool GroupStays(const NBitmap& bitmap, const GroupWalker& walker, std::uint32_t count, std::uint64_t firstVcn);

// Calls visit(file, walker, count, firstVcn) for every group of the files' own data (link
// copies and files without data passed over) that cannot stay, in the order PlaceGroups moves
// them.
template <class Visit>
void ForEachMisplacedGroup(const std::vector<RelocFile>& files, const NBitmap& bitmap, Visit&& visit)
{
    for (const RelocFile& file : files) {
        if (file.noData || file.linkCopy)
            continue;
        GroupWalker walker(file.runs, bitmap.Ratio());
        std::uint32_t count = 0;
        std::uint64_t firstVcn = 0;
        while (walker.NextGroup(count, firstVcn)) {
            if (!GroupStays(bitmap, walker, count, firstVcn))
                visit(file, walker, count, firstVcn);
        }
    }
}

// Moves every group that cannot stay to a free FAT cluster, in tree order. False when the
// free FAT clusters from the cursor on ran out; the remaining files wait for the next pass.
// `moved` counts the groups moved.
bool PlaceGroups(std::vector<RelocFile>& files, NBitmap& bitmap, std::uint64_t& moved);

// Draws single clusters of groups in the data area into the first partly used FAT cluster
// from the cursor on, so that FAT clusters further on become free. Returns the clusters moved.
std::uint64_t PackPartlyUsedGroups(std::vector<RelocFile>& files, NBitmap& bitmap);

// Groups that cannot stay where they are.
std::uint64_t CountMisplacedGroups(const std::vector<RelocFile>& files, const NBitmap& bitmap);

// Places groups and packs until every group stays. Each round of packing and placing must
// leave fewer groups out of place than the round before; a round that does not fails with
// the "too few" message, so the rounds are at most the groups out of place after the first
// pass, plus one.
void RelocateAll(std::vector<RelocFile>& files, NBitmap& bitmap);

// Gives every further name of a file its own copy of the file's data, read from where the
// relocation left the original, in free FAT clusters from the start of the data area.
void CopyLinkedData(std::vector<RelocFile>& files, NBitmap& bitmap);
