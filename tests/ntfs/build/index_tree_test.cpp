// The shape of a bottom-up index tree: every entry once and in order, every node within its
// room, every leaf at the same depth, and each node's entries between its neighbours' lifted
// ones (so a search descending by comparison finds each entry).
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <set>

#include "ntfs/build/index_tree.h"

namespace {

// Entry sizes and the root's room are in bytes.
struct ShapeCase {
    friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::size_t entries;
    std::uint16_t smallest;
    std::uint16_t largest;
    std::size_t rootRoom;
};

// Five entries of 96 bytes are 480 and stay in a root with room for 600, while eight are 768 and
// need a block. A room of 24 bytes is less than any entry here, so such a root can hold only the
// pointer to its child.
const ShapeCase kCases[] = {
    {"fits_the_root", 5, 96, 96, 600},
    {"one_block_more", 8, 96, 96, 600},
    {"two_levels", 3000, 104, 136, 200},
    {"three_levels", 20000, 112, 592, 48},
    {"longest_names", 700, 592, 592, 24},
    {"root_holds_only_a_pointer", 400, 120, 120, 24},
};

constexpr std::size_t kBlockRoom = 4032;

// Walks the tree in search order and collects entries and leaf depths while checking each node. It
// keeps references, so the tree and the sizes must outlive it.
struct Walker {
    const IndexTreeShape& tree;
    const std::vector<std::uint16_t>& sizes;
    std::vector<std::uint32_t> inOrder;
    std::set<std::size_t> leafDepths;

    void Visit(const IndexNodeShape& node, std::size_t room, std::size_t depth)
    {
        const bool withChildren = !node.children.empty();
        std::size_t sum = 0;
        for (std::uint32_t e : node.entries)
            sum += sizes[e];
        // The room has to cover more than the entries' own bytes, and child pointers take space
        // too, so the node's full size is computed from all three values.
        EXPECT_LE(IndexNodeBytes(sum, node.entries.size(), withChildren), room);
        if (!withChildren) {
            leafDepths.insert(depth);
            inOrder.insert(inOrder.end(), node.entries.begin(), node.entries.end());
            return;
        }
        // Children lie before, between and after the entries, so n entries need n + 1 of them. A
        // node without entries but with one child is valid here.
        ASSERT_EQ(node.children.size(), node.entries.size() + 1);
        for (std::size_t i = 0; i <= node.entries.size(); ++i) {
            // The index is signed, so it is tested for being negative before the cast, which would
            // turn -1 into a huge number.
            ASSERT_GE(node.children[i], 0);
            ASSERT_LT(static_cast<std::size_t>(node.children[i]), tree.blocks.size());
            const IndexNodeShape& child = tree.blocks[static_cast<std::size_t>(node.children[i])];
            // Only child blocks are tested for this, since the root may have no entries of its
            // own.
            EXPECT_FALSE(child.entries.empty()) << "an empty block";
            // The child on the left comes before entry i, which puts the lifted entry between its
            // neighbours' contents. The last child has no entry after it.
            Visit(child, kBlockRoom, depth + 1);
            if (i < node.entries.size())
                inOrder.push_back(node.entries[i]);
        }
    }
};

class IndexTreeShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(IndexTreeShapeTest, EveryEntryOnceInOrderAndBalanced)
{
    const ShapeCase& c = GetParam();
    std::vector<std::uint16_t> sizes(c.entries);
    // Sizes cycle in steps of 8 from the smallest to the largest: 104 to 136 gives 104, 112, 120,
    // 128, 136 and then 104 again. With equal bounds the remainder is always 0 and the size stays
    // the same.
    for (std::size_t i = 0; i < sizes.size(); ++i)
        sizes[i] = static_cast<std::uint16_t>(c.smallest + (i * 8) % (c.largest - c.smallest + 8));
    const IndexTreeShape tree = ShapeIndexTree(sizes, c.rootRoom, kBlockRoom);
    Walker walker {tree, sizes, {}, {}};
    walker.Visit(tree.root, c.rootRoom, 0);
    std::vector<std::uint32_t> all(c.entries);
    std::iota(all.begin(), all.end(), 0u);
    // Comparing with 0, 1, 2 and so on catches a missing, repeated or misplaced entry at once.
    EXPECT_EQ(walker.inOrder, all);
    EXPECT_EQ(walker.leafDepths.size(), 1u) << "leaves at different depths";
    // Every block is reached exactly once.
    std::size_t reached = 0;
    // A std::function, because the lambda has to call itself by name. It counts child pointers, so
    // a block nothing points to, or one with two parents, makes the total differ from the number
    // of blocks.
    std::function<void(const IndexNodeShape&)> count = [&](const IndexNodeShape& node) {
        for (std::int32_t child : node.children) {
            ++reached;
            count(tree.blocks[static_cast<std::size_t>(child)]);
        }
    };
    count(tree.root);
    EXPECT_EQ(reached, tree.blocks.size());
}

INSTANTIATE_TEST_SUITE_P(Shapes, IndexTreeShapeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
