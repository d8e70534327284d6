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

}  // namespace

bool ForEachIndexEntry(CFileRecord& directory, const std::function<bool(CIndexEntry&)>& visit)
{
    auto* root = static_cast<CAttr_IndexRoot*>(
        directory.attrLists[AttrListIndex(ntfs::kTypeIndexRoot)].FindFirstEntry());
    if (!root || root->IndexedType() != ntfs::kTypeFileName)
        return true;
    if (!VisitAll(*root, visit))
        return false;
    if (!root->HasBlocks())
        return true;
    auto* allocation = static_cast<CAttr_IndexAlloc*>(
        directory.attrLists[AttrListIndex(ntfs::kTypeIndexAlloc)].FindFirstEntry());
    if (!allocation)
        return true;
    CIndexBlock block;
    for (std::uint64_t n = 0; n < allocation->blockCount; ++n) {
        if (allocation->ParseIndexBlock(n, block) && !VisitAll(block, visit))
            return false;
    }
    return true;
}
