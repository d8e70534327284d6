#include "convert/model/file_tree.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

FILE_ITEM* NewFileItem(std::unique_ptr<CFileRecord> record)
{
    auto* node = new FILE_ITEM;
    node->record = std::move(record);
    return node;
}

void FreeFileTree(FILE_ITEM* node)
{
    while (node) {
        FILE_ITEM* next = node->next;
        FreeFileTree(node->child);
        delete node;
        node = next;
    }
}

namespace {

// The frees take about half of the time; folding the freed blocks together takes the rest.
constexpr double kFreeingShare = 0.5;

struct FreeCount {
    std::uint64_t freed = 0;
    std::uint64_t total = 0;
    IProgressInfor* progress = nullptr;
};

void FreeCounting(FILE_ITEM* node, FreeCount& count)
{
    while (node) {
        FILE_ITEM* next = node->next;
        FreeCounting(node->child, count);
        delete node;
        // Often enough to move the bar, seldom enough to cost nothing.
        if ((++count.freed & 4095) == 0 && count.progress && count.total > 0)
            count.progress->SetFraction(static_cast<float>(
                kFreeingShare * std::min(1.0, static_cast<double>(count.freed) / static_cast<double>(count.total))));
        node = next;
    }
}

}  // namespace

void FreeBelow(FILE_ITEM* root, std::uint64_t total, IProgressInfor* progress)
{
    FreeCount count {0, total, progress};
    FreeCounting(root->child, count);
    root->child = nullptr;
#ifdef __GLIBC__
    // The many small blocks just freed wait in the allocator's quick lists until the next
    // large block is freed, which then folds them all: done here, that time is in this step
    // and not after the run has said it is done.
    malloc_trim(0);
#endif
    if (progress)
        progress->SetFraction(1.0f);
}
