/*
 * Measures a folder's index entries from name lengths alone and passes the sizes to the tree
 * shaper. No keys are built, so a folder can be shaped before its index is written.
 */
#include "ntfs/build/folder_shape.h"

#include "ntfs/build/attribute_values.h"
#include "ntfs/build/index_encoding.h"
#include "ntfs/build/record_layout.h"

// Sizes keep the order of the folder's items: element k belongs to items[start[node] + k].
// Sub-node pointers are left out because the tree's shape decides which entries carry one.
std::vector<std::uint16_t> FolderEntrySizes(const NtfsPlan& plan, std::uint32_t node)
{
    const auto& f = plan.folders;
    std::vector<std::uint16_t> sizes;
    sizes.reserve(f.start[node + 1] - f.start[node]);
    for (std::uint32_t i = f.start[node]; i < f.start[node + 1]; ++i) {
        const std::size_t chars = EntryName(plan.input.nodes, f.items[i]).size();
        sizes.push_back(static_cast<std::uint16_t>(FileNameEntryBytes(FileNameValueBytes(chars))));
    }
    return sizes;
}

std::size_t FolderFixedBytes(const NtfsPlan& plan, std::uint32_t node)
{
    // The root is named "." in its own record.
    return node == 0 ? SystemNameAndInfoBytes(1) : NameAndInfoBytes(plan.input.nodes[node]);
}

IndexTreeShape ShapeFolder(const std::vector<std::uint16_t>& sizes, std::size_t rootRoom)
{
    return ShapeIndexTree(sizes, rootRoom, IndexBlockEntryRoom());
}
