#include "ntfs/directory.h"

#include "ntfs/file_record.h"
#include "ntfs/index.h"
#include "ntfs/layout.h"

namespace {

bool VisitAll(CSList<CIndexEntry>& entries, const std::function<bool(CIndexEntry&)>& visit)
{
    for (CIndexEntry* entry : entries) {
        if (entry->fileName && !visit(*entry))
            return false;
    }
    return true;
}

// Whether block n is in use by the index's $BITMAP (the one named like the allocation);
// without a readable bitmap every block counts as in use.
bool BlockInUse(CFileRecord& directory, CAttrBase& allocation, std::uint64_t n)
{
    std::u16string name = allocation.GetAttrName();
    for (CAttrBase* bitmap : directory.attrLists[AttrListIndex(ntfs::kTypeBitmap)]) {
        if (bitmap->GetAttrName() != name)
            continue;
        unsigned char byte = 0;
        std::uint32_t actual = 0;
        if (!bitmap->ReadData(n / 8, &byte, 1, &actual) || actual != 1)
            return true;
        return (byte >> (n % 8)) & 1;
    }
    return true;
}

}  // namespace

bool ForEachIndexEntry(CFileRecord& directory, const std::function<bool(CIndexEntry&)>& visit)
{
    auto* root = dynamic_cast<CAttr_IndexRoot*>(
        directory.attrLists[AttrListIndex(ntfs::kTypeIndexRoot)].FindFirstEntry());
    if (!root || root->IndexedType() != ntfs::kTypeFileName)
        return true;
    if (!VisitAll(*root, visit))
        return false;
    if (!root->HasBlocks())
        return true;
    auto* allocation = dynamic_cast<CAttr_IndexAlloc*>(
        directory.attrLists[AttrListIndex(ntfs::kTypeIndexAlloc)].FindFirstEntry());
    if (!allocation)
        return true;
    CIndexBlock block;
    for (std::uint64_t n = 0; n < allocation->blockCount; ++n) {
        if (!BlockInUse(directory, *allocation, n))
            continue;
        if (allocation->ParseIndexBlock(n, block) && !VisitAll(block, visit))
            return false;
    }
    return true;
}
