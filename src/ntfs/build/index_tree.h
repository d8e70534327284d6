// The shape of a B-tree index built bottom-up from entries already in order: leaves packed
// full, one entry lifted between each two neighbours to the level above, until a level fits
// in the index root. Only entry numbers and block numbers: the bytes come later, one folder
// at a time, so the planner and the writer share the shape without keeping it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr std::int32_t kNoChild = -1;

struct IndexNodeShape {
    std::vector<std::uint32_t> entries;  // entry numbers, in order
    std::vector<std::int32_t> children;  // block left of each entry, then the end entry's; empty in a leaf
};

struct IndexTreeShape {
    std::vector<IndexNodeShape> blocks;  // block b lies at the b-th index block of the folder
    IndexNodeShape root;
};

// Bytes of the node header plus entries a node of `entryBytes` (without sub-node pointers)
// takes, with a sub-node pointer on every entry when `withChildren`.
std::size_t IndexNodeBytes(std::size_t entryBytesSum, std::size_t entries, bool withChildren);

// `entryBytes[i]`: bytes of entry i without a sub-node pointer. `rootRoom` and `blockRoom`:
// bytes for entries, end entry included, in the root and in a block.
IndexTreeShape ShapeIndexTree(std::span<const std::uint16_t> entryBytes, std::size_t rootRoom, std::size_t blockRoom);
