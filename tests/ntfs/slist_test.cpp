// The reader's owning list against std::list doing the same steps: the ring through the tail
// must keep order and ownership right when its head, tail or only node goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ntfs/slist.h"

namespace {

struct Item {
    explicit Item(int v, int* live_) : value(v), live(live_) { ++*live; }
    ~Item() { --*live; }
    int value;
    int* live;
};

std::vector<int> Values(const CSList<Item>& list)
{
    std::vector<int> values;
    for (Item* item : list)
        values.push_back(item->value);
    return values;
}

}  // namespace

TEST(SList, MatchesAListThroughInsertsRemovalsAndPops)
{
    // Steps: a positive number is inserted at the tail, a negative one removes that value, 0
    // pops the head (and frees it). After each step the order, Count, Empty, Head and the
    // cursor's next element must match std::list.
    struct Case {
        const char* what;
        std::vector<int> steps;
    } cases[] = {
        {"inserts keep order", {1, 2, 3, 4}},
        {"the only node removed, then the list used again", {1, -1, 2, 3}},
        {"the head removed", {1, 2, 3, -1, 4}},
        {"the tail removed, then a new tail", {1, 2, 3, -3, 4, -4}},
        {"a middle node removed", {1, 2, 3, -2}},
        {"pops down to empty and up again", {1, 2, 0, 0, 0, 5, 6, 0}},
        {"a value not there is left alone", {1, 2, -9}},
    };
    for (const Case& c : cases) {
        int live = 0;
        {
            CSList<Item> list;
            std::list<int> want;
            for (int step : c.steps) {
                if (step > 0) {
                    list.InsertEntry(std::make_unique<Item>(step, &live));
                    want.push_back(step);
                } else if (step < 0) {
                    Item* found = nullptr;
                    for (Item* item : list)
                        if (item->value == -step && !found)
                            found = item;
                    EXPECT_EQ(found != nullptr && list.RemoveEntry(found), std::find(want.begin(), want.end(), -step) != want.end())
                        << c.what;
                    want.remove(-step);
                } else {
                    std::unique_ptr<Item> popped = list.PopFront();
                    EXPECT_EQ(popped ? popped->value : 0, want.empty() ? 0 : want.front()) << c.what;
                    if (!want.empty())
                        want.pop_front();
                }
                EXPECT_EQ(Values(list), std::vector<int>(want.begin(), want.end())) << c.what << " after " << step;
                EXPECT_EQ(list.Count(), static_cast<int>(want.size())) << c.what;
                EXPECT_EQ(list.Empty(), want.empty()) << c.what;
                EXPECT_EQ(list.Head() ? list.Head()->value : 0, want.empty() ? 0 : want.front()) << c.what;
                EXPECT_EQ(live, static_cast<int>(want.size())) << c.what << ": an element leaked or was freed early";
            }
        }
        EXPECT_EQ(live, 0) << c.what << ": the list did not free what it held";
    }
}
