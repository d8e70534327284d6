// Turning the relocated run lists into FAT chains, and handing them back to the attributes
// the directory writer reads.
#pragma once

#include <vector>

#include "convert/routines/relocation_plan.h"
#include "fat/cluster_bitmap.h"

// Merges each file's physically adjacent runs (a group may still be described by several
// runs) and writes the runs back into the file's attribute.
void StoreRuns(std::vector<RelocFile>& files);

// Chains each file's FAT clusters in VCN order, each once, ending with the end-of-chain mark;
// physically adjacent runs are taken as one. Expects every run to start on a FAT cluster start inside the data area and every run but
// the last to cover whole FAT clusters; throws when a run does not, or when two chains would
// share a cluster, rather than write a FAT that loses data.
void BuildFatChains(const std::vector<RelocFile>& files, NBitmap& bitmap);
