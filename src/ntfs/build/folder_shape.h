// A folder's index, shaped: the entry sizes of its names and the tree over them, the same in
// the planner (to count blocks) and the writer (to fill them).
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/build/index_tree.h"
#include "ntfs/build/ntfs_plan.h"

// Bytes of each entry of folder `node`'s index, without sub-node pointers.
std::vector<std::uint16_t> FolderEntrySizes(const NtfsPlan& plan, std::uint32_t node);

// Bytes of the folder record's attributes before its index attributes.
std::size_t FolderFixedBytes(const NtfsPlan& plan, std::uint32_t node);

// The folder's tree for a root of `rootRoom` bytes.
IndexTreeShape ShapeFolder(const std::vector<std::uint16_t>& sizes, std::size_t rootRoom);
