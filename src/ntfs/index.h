// Directory indexes: the entries of the $INDEX_ROOT inside a directory's record and of the
// INDX blocks of its $INDEX_ALLOCATION, each presented as a CIndexEntry.
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/attr_base.h"
#include "ntfs/file_name.h"
#include "ntfs/slist.h"

// One index entry: the FILE_NAME key (when the entry has one) plus the entry bytes, which
// live in a record buffer or a CIndexBlock's blockBuffer.
class CIndexEntry : public CFileName {
public:
    explicit CIndexEntry(ByteView entry);

    ByteView Raw() const { return raw; }
    // Record number of the named file: the low 48 bits of the file reference.
    std::uint64_t GetRecordNumber() const;
    std::uint8_t Flags() const;

    const unsigned char* rawEntry;

private:
    ByteView raw;
};

// Walks the entries of one index node: `node` holds the node header (first-entry offset at
// 0, entries length at 4) and everything after it. Entries are appended in on-disk order up to
// and including the one marked last; a damaged node ends the walk early. True only when the
// walk reached the entry marked last and every entry before it names a file: anything less
// means the node may list files the walk could not see.
bool WalkIndexEntries(ByteView node, CSList<CIndexEntry>& entries);

class CAttr_IndexRoot : public CAttrResident, public CSList<CIndexEntry> {
public:
    CAttr_IndexRoot(unsigned char* header, std::uint32_t headerLength, CFileRecord* record);

    std::uint32_t IndexedType() const;
    // True when the directory also has index blocks (flags byte 1).
    bool HasBlocks() const;
    // The index block size this index records for itself (offset 0x08 of the value), or 0
    // when it is not one the reader can use (IsUsableIndexBlockSize).
    std::uint32_t BlockSize() const;

    const unsigned char* indexRoot;  // the attribute's value
    // False when the walk over the root's entries was cut short (WalkIndexEntries).
    bool entriesComplete = false;
};

// Why the last ParseIndexBlock call gave no (or not all) entries.
enum class BlockFault { None, OutOfRange, Read, Magic, Fixups, Entries };

class CIndexBlock : public CSList<CIndexEntry> {
public:
    ~CIndexBlock();
    std::vector<unsigned char> blockBuffer;  // the last block read
    BlockFault fault = BlockFault::None;
};

class CAttr_IndexAlloc : public CAttrNonResident {
public:
    CAttr_IndexAlloc(unsigned char* header, std::uint32_t headerLength, CFileRecord* record);

    // Reads block `blockNumber` (0-based) into `block`; false for a number out of range, a
    // short read, a magic other than "INDX" or a fixup mismatch. The block is emptied first.
    // True with block.fault Entries when the block was read but its entries are cut short.
    bool ParseIndexBlock(std::uint64_t blockNumber, CIndexBlock& block);

    // Reads the blocks as `size` bytes each from now on (the size the folder's own index root
    // records) and counts them again. Sizes the reader cannot use are ignored.
    void UseBlockSize(std::uint32_t size);
    // Counts the blocks again; needed once later pieces of a split allocation were joined.
    void RunsJoined() override;
    // True when the data size is a whole number of blocks and the runs place every one of
    // them on the volume, so blockCount covers the whole index.
    bool AllBlocksMapped() const { return allMapped; }

    std::uint64_t blockCount = 0;
    std::uint32_t blockSize = 0;

private:
    void CountBlocks();
    bool allMapped = false;
};

// Whether `size` is an index block size the reader can work with: a power of two of whole
// 512-byte units, at most ntfs::kMaxIndexBlockSize.
bool IsUsableIndexBlockSize(std::uint64_t size);
