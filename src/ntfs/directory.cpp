/*
 * Walks a folder's name index in one pass, root entries first and then block by block, handing
 * each named entry to the caller's callback. ForEachIndexEntry drives it: the root gives the block
 * size and says whether blocks exist, the allocation supplies the blocks, and the bitmap decides
 * which of them to read. Two results stay apart: the return value is false only when the callback
 * stopped the walk, while damage goes through Note and does not end it by itself. The directory's
 * attributes must already be parsed, since the code only looks them up in its lists.
 */
#include "ntfs/directory.h"

#include "ntfs/file_record.h"
#include "ntfs/index.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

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
        // A record can hold bitmaps of several indexes; only the one with the allocation's name
        // describes these blocks.
        if (bitmap->GetAttrName() != name)
            continue;
        unsigned char byte = 0;
        std::uint32_t actual = 0;
        if (!bitmap->ReadData(n / 8, &byte, 1, &actual) || actual != 1)
            return true;
        // One bit per block, lowest bit first: block 19 is bit 3 of byte 2.
        return (byte >> (n % 8)) & 1;
    }
    return true;
}

const char* Describe(BlockFault fault)
{
    switch (fault) {
    case BlockFault::Read:
        return "cannot be read";
    case BlockFault::Magic:
        return "does not carry the INDX signature";
    case BlockFault::Fixups:
        return "fails its update sequence check";
    case BlockFault::Entries:
        return "has entries cut short";
    case BlockFault::OutOfRange:
    case BlockFault::None:
        break;
    }
    return "cannot be used";
}

// Keeps the first damage met; later ones are usually its consequences.
void Note(IndexDamage* damage, IndexDamage::Kind kind, std::string detail)
{
    // An IndexDamage that already holds damage is left alone, so one reused from an earlier walk
    // keeps that walk's finding.
    if (damage && !*damage) {
        damage->kind = kind;
        damage->detail = std::move(detail);
    }
}

// The folder's own index block size against the boot sector's: a folder with blocks needs a
// usable size of its own, and where both are known they must agree.
std::uint32_t CheckBlockSize(CFileRecord& directory, CAttr_IndexRoot& root, IndexDamage* damage)
{
    std::uint32_t boot = directory.volume ? directory.volume->indexBlockSize : 0;
    std::uint16_t sector = directory.volume ? directory.volume->sectorSize : 0;
    std::uint32_t own = root.BlockSize();
    // A usable size is a whole number of sectors: with 512-byte sectors 4096 passes, while 1000
    // leaves 488 over and becomes 0, as does any size when the sector size is unknown.
    if (own != 0 && (sector == 0 || own % sector != 0))
        own = 0;
    // Read raw from the root, so the message can show the recorded number even after `own` was set
    // to 0.
    std::uint32_t recorded = root.Value().u32(ntfs::kIrBlockSize);
    if (own != 0 && own != boot)
        Note(damage, IndexDamage::Kind::BlockSize,
             "the folder's index records blocks of " + std::to_string(own) + " bytes, the boot sector " +
                 std::to_string(boot) + " bytes");
    else if (own == 0 && root.HasBlocks())
        Note(damage, IndexDamage::Kind::BlockSize,
             "the folder's index records an unusable block size (" + std::to_string(recorded) +
                 " bytes; the boot sector says " + std::to_string(boot) + " bytes)");
    // On a disagreement the folder's own size is still returned, and the walk goes on with it.
    return own;
}

}  // namespace

bool ForEachIndexEntry(CFileRecord& directory, const std::function<bool(CIndexEntry&)>& visit, IndexDamage* damage)
{
    auto* root = dynamic_cast<CAttr_IndexRoot*>(
        directory.attrLists[AttrListIndex(ntfs::kTypeIndexRoot)].FindFirstEntry());
    if (!root || root->IndexedType() != ntfs::kTypeFileName) {
        // Every folder keeps its names in a file-name index; without one it lists nothing.
        if (directory.IsDirectory())
            Note(damage, IndexDamage::Kind::Index, root ? "the folder's index is not a file-name index"
                                                        : "the folder has no index root");
        return true;
    }
    // Runs before the other checks: as the first damage wins, a block size conflict is not hidden
    // by the Index damage it may cause.
    std::uint32_t ownBlockSize = CheckBlockSize(directory, *root, damage);
    if (!root->entriesComplete)
        Note(damage, IndexDamage::Kind::Index, "the index root's entries are cut short");
    if (!VisitAll(*root, visit))
        return false;
    if (!root->HasBlocks()) {
        for (CIndexEntry* entry : *root) {
            if (entry->Flags() & ntfs::kIeFlagSubNode)
                Note(damage, IndexDamage::Kind::Index, "the index root points to blocks it says it does not have");
        }
        return true;
    }
    auto* allocation = dynamic_cast<CAttr_IndexAlloc*>(
        directory.attrLists[AttrListIndex(ntfs::kTypeIndexAlloc)].FindFirstEntry());
    if (!allocation) {
        Note(damage, IndexDamage::Kind::Index, "the index has blocks but no index allocation");
        return true;
    }
    // Set before the blocks are checked, counted and parsed below; 0 leaves the allocation's size
    // as it is.
    if (ownBlockSize != 0)
        allocation->UseBlockSize(ownBlockSize);
    if (!allocation->AllBlocksMapped())
        Note(damage, IndexDamage::Kind::Index, "the index allocation does not map a whole number of blocks");
    // Reused for every block and gone on return, so `visit` must not keep references to its
    // entries.
    CIndexBlock block;
    for (std::uint64_t n = 0; n < allocation->blockCount; ++n) {
        // Tested before parsing, so leftovers in a free block are neither listed nor reported as
        // damage.
        if (!BlockInUse(directory, *allocation, n))
            continue;
        bool read = allocation->ParseIndexBlock(n, block);
        // Checked whatever the parse returned: a block can be reported and still have its entries
        // visited.
        if (block.fault != BlockFault::None)
            Note(damage, IndexDamage::Kind::Index, "index block " + std::to_string(n) + " " + Describe(block.fault));
        if (read && !VisitAll(block, visit))
            return false;
    }
    return true;
}
