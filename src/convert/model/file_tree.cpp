#include "convert/model/file_tree.h"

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
