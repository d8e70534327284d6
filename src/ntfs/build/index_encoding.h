// The bytes of index nodes: entries (a file-name entry, a view-index entry of $Secure or
// $Quota), the INDEX_ROOT value and the 4 KiB INDX block around a node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ntfs/build/index_tree.h"

// Bytes of a file-name index entry whose key is `keyBytes` long, without a sub-node pointer.
std::size_t FileNameEntryBytes(std::size_t keyBytes);
// Bytes of a view-index entry with a key and data of these lengths.
std::size_t ViewEntryBytes(std::size_t keyBytes, std::size_t dataBytes);

// Room for entries in a 4 KiB block (after its header and update sequence array).
std::size_t IndexBlockEntryRoom();

// Writes the entries of a node, the end entry included, from `offset` of `out`; returns the
// offset after them. `entry(number, key, reference)` gives each entry's key and file
// reference; `blockVcn(block)` turns a block number into the VCN sub-node pointers hold.
using EntryKeySource = std::function<void(std::uint32_t entry, std::vector<std::uint8_t>& key, std::uint64_t& reference)>;
std::size_t PutFileNameNode(std::span<std::uint8_t> out, std::size_t offset, const IndexNodeShape& node,
                            const EntryKeySource& entry, std::uint64_t vcnPerBlock);

// One view-index entry: key then data, as $SDH, $SII and $Quota keep them.
std::vector<std::uint8_t> ViewEntry(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                                    std::size_t padding = 0);

// The INDEX_ROOT value around entry bytes already laid out (the end entry included).
std::vector<std::uint8_t> IndexRootValue(std::uint32_t indexedType, std::uint32_t collation,
                                         std::uint32_t clusterBytes, std::span<const std::uint8_t> entries,
                                         bool hasChildren);

// Fills a 4 KiB INDX block for `node` at `vcn`, update sequence applied. False on an overrun.
bool PutIndexBlock(std::span<std::uint8_t> block, std::uint64_t vcn, const IndexNodeShape& node,
                   const EntryKeySource& entry, std::uint64_t vcnPerBlock);
