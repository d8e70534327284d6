// Where the relocation will read before it writes: the clusters its moves and link copies take
// their data from, in the order they take it, for the read-ahead that has the disk read the next
// ones while one is written.
#pragma once

#include <vector>

#include "convert/routines/relocation_plan.h"
#include "device/read_ahead.h"
#include "fat/cluster_bitmap.h"

// The NTFS clusters of every group that PlaceGroups moves (those that cannot stay), file by
// file in VCN order, joined where one follows the other on the volume; none wholly past a file's
// valid length, which is not read.
std::vector<SectorStretch> MoveSources(const std::vector<RelocFile>& files, const NBitmap& bitmap);

// The clusters that CopyLinkedData copies, once the moves are done: each original's runs up to
// its valid length, once for every further name.
std::vector<SectorStretch> LinkCopySources(const std::vector<RelocFile>& files, const NBitmap& bitmap);
