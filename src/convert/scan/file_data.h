// Questions the conversion routines ask of a file's main data stream.
#pragma once

#include <cstdint>
#include <string>

#include "convert/model/file_tree.h"
#include "ntfs/attr_base.h"

// The non-resident unnamed $DATA of a file (not of a directory), or null.
CAttrNonResident* NonResidentData(FILE_ITEM* node);

// Clusters of `clusterBytes` that the file's data needs.
std::uint64_t DataClusters(const CAttrBase& data, std::uint32_t clusterBytes);

// Checks a file's run list before anything is planned on it, restates it in FAT clusters
// (`scale` of them per NTFS cluster) and cuts it to the clusters that hold its data (NTFS may
// allocate more; a FAT chain must match the size). Refuses a file whose runs have holes or
// leave the `volumeClusters` NTFS clusters of the volume: its data could not be kept.
void PrepareRuns(FILE_ITEM* node, CAttrNonResident& data, std::uint64_t volumeClusters, std::uint32_t scale = 1);

// The refusal for a file whose data the volume does not describe soundly.
[[noreturn]] void RefuseDamagedFile(const FILE_ITEM* node);
