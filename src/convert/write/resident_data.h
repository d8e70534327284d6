// File data small enough to live inside its NTFS file record: on FAT32 it needs clusters of
// its own.
#pragma once

#include <cstdint>

#include "convert/model/file_tree.h"
#include "fat/ifat.h"

// Clusters of `clusterBytes` that every file's resident data below `first` needs.
std::uint64_t CountResidentClusters(FILE_ITEM* first, std::uint32_t clusterBytes, TreeWalkProgress* walk = nullptr);

// Gives every file with resident data a chain of its own and writes the data there; the
// first cluster goes into the attribute's firstCluster.
void WriteResidentData(FILE_ITEM* first, IFat& fat);
