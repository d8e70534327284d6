// The records of the user's files and folders (and of the root, which also lists the
// system files): names, times, attributes, the data's runs, and a folder's index.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/build/ntfs_plan.h"

// What a large folder, or a file in very many pieces, writes outside its record.
struct FolderBlocks {
    std::vector<std::uint8_t> blocks;  // every INDX block, in block order
    std::vector<std::uint8_t> bitmap;  // the $BITMAP's value when it is not resident
    std::vector<std::uint8_t> attributeList;  // a split file's $ATTRIBUTE_LIST when it is not resident
};

// Fills `record` with node `node`'s base record; for a large folder, `outside` receives the
// bytes for its $INDEX_ALLOCATION (and $BITMAP), for a file whose attribute list has clusters
// of its own, that list. False when something does not fit.
bool BuildNodeRecord(const NtfsPlan& plan, std::uint32_t node, std::span<std::uint8_t> record, FolderBlocks& outside);

// Extension record `piece` of split file `node`.
bool BuildExtensionRecord(const NtfsPlan& plan, std::uint32_t node, std::size_t piece, std::span<std::uint8_t> record);

// The $FILE_NAME value of a node's name (its DOS name with `dos`).
std::vector<std::uint8_t> NodeFileNameValue(const NtfsPlan& plan, std::uint32_t node, bool dos);
