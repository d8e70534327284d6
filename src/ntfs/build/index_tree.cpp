/*
 * Works out the layout of a B-tree from entry sizes alone, without writing a byte. Each pass of
 * ShapeIndexTree either puts the whole current level into the root and returns, or cuts it into
 * blocks and carries the entries lifted between them up as the next level. A lifted entry
 * remembers the block on its left, while rightChild remembers the level's last block, which has no
 * lifted entry to its right. IndexNodeBytes gives the sizes behind both fit tests.
 */
#include "ntfs/build/index_tree.h"

#include "ntfs/layout.h"

namespace {

constexpr std::size_t kChildPointerBytes = 8;

struct Slot {
    std::uint32_t entry;
    std::int32_t child;
};

}  // namespace

std::size_t IndexNodeBytes(std::size_t entryBytesSum, std::size_t entries, bool withChildren)
{
    const std::size_t pointer = withChildren ? kChildPointerBytes : 0;
    // The last pointer belongs to the end entry, so a node with children holds one more pointer
    // than it has entries.
    return entryBytesSum + entries * pointer + ntfs::kIeEndEntrySize + pointer;
}

IndexTreeShape ShapeIndexTree(std::span<const std::uint16_t> entryBytes, std::size_t rootRoom, std::size_t blockRoom)
{
    IndexTreeShape tree;
    std::vector<Slot> level(entryBytes.size());
    for (std::size_t i = 0; i < level.size(); ++i)
        level[i] = {static_cast<std::uint32_t>(i), kNoChild};
    std::int32_t rightChild = kNoChild;
    bool withChildren = false;
    const std::size_t pointer = kChildPointerBytes;

    for (;;) {
        std::size_t sum = 0;
        for (const Slot& slot : level)
            sum += entryBytes[slot.entry];
        if (IndexNodeBytes(sum, level.size(), withChildren) <= rootRoom) {
            for (const Slot& slot : level) {
                tree.root.entries.push_back(slot.entry);
                if (withChildren)
                    tree.root.children.push_back(slot.child);
            }
            if (withChildren)
                tree.root.children.push_back(rightChild);
            return tree;
        }

        std::vector<Slot> above;
        IndexNodeShape node;
        std::size_t nodeBytes = IndexNodeBytes(0, 0, withChildren);
        auto close = [&](std::int32_t endChild) {
            if (withChildren)
                node.children.push_back(endChild);
            tree.blocks.push_back(std::move(node));
            node = IndexNodeShape {};
            nodeBytes = IndexNodeBytes(0, 0, withChildren);
            return static_cast<std::int32_t>(tree.blocks.size() - 1);
        };
        auto add = [&](const Slot& slot) {
            node.entries.push_back(slot.entry);
            if (withChildren)
                node.children.push_back(slot.child);
            nodeBytes += entryBytes[slot.entry] + (withChildren ? pointer : 0);
        };
        // With room for three entries in a leaf and entries 0 to 7, block 0 holds 0 to 2, 3 goes
        // up, block 1 holds 4 and 5, 6 goes up and block 2 holds 7.
        for (std::size_t i = 0; i < level.size(); ++i) {
            const Slot& slot = level[i];
            const std::size_t bytes = entryBytes[slot.entry] + (withChildren ? pointer : 0);
            if (node.entries.empty() || nodeBytes + bytes <= blockRoom) {
                add(slot);
                continue;
            }
            if (i + 1 < level.size()) {
                // This entry goes up; the block left of it ends with its old left child.
                const std::int32_t block = close(slot.child);
                above.push_back({slot.entry, block});
                continue;
            }
            // The last entry: lifting it would leave an empty block on its right, so the
            // block's own last entry goes up instead and this one starts the next block.
            const Slot lifted {node.entries.back(), withChildren ? node.children.back() : kNoChild};
            node.entries.pop_back();
            if (withChildren)
                node.children.pop_back();
            const std::int32_t block = close(lifted.child);
            above.push_back({lifted.entry, block});
            add(slot);
        }
        // The argument is the last block of the level below, which this block's end entry must
        // point to; the result takes its place for the level above.
        rightChild = close(rightChild);
        level = std::move(above);
        withChildren = true;
    }
}
