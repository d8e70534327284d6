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

// The bytes of the data that NTFS reads as they lie in its clusters: up to the initialized size
// (valid data length) of non-resident data, past which NTFS reads zeros whatever the clusters
// hold (never more than the data size). Resident data has no initialized size: all of it.
std::uint64_t ValidDataBytes(const CAttrBase& data);

// The bytes of a file's clusters of `clusterBytes` that must go to FAT32 as zeros: from the
// valid length to the end of the last cluster the data covers; empty (first == end) when all
// the data is valid. Offsets from the start of the data.
struct StaleRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    bool Empty() const { return first >= end; }
};
StaleRange StaleBytes(const CAttrBase& data, std::uint32_t clusterBytes);

// Zeros the bytes of `buffer`, which holds `length` bytes of the data from `offset` on, that
// lie at or past `validBytes`.
void ZeroPastValid(std::uint8_t* buffer, std::uint64_t offset, std::uint64_t length, std::uint64_t validBytes);

// Checks a file's run list before anything is planned on it, restates it in FAT clusters
// (`scale` of them per NTFS cluster) and cuts it to the clusters that hold its data (NTFS may
// allocate more; a FAT chain must match the size). Refuses a file whose runs have holes or
// leave the `volumeClusters` NTFS clusters of the volume: its data could not be kept.
void PrepareRuns(FILE_ITEM* node, CAttrNonResident& data, std::uint64_t volumeClusters, std::uint32_t scale = 1);

// The refusal for a file whose data the volume does not describe soundly.
[[noreturn]] void RefuseDamagedFile(const FILE_ITEM* node);
