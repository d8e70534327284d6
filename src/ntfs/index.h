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
// and including the one marked last; a damaged node ends the walk early.
void WalkIndexEntries(ByteView node, CSList<CIndexEntry>& entries);

class CAttr_IndexRoot : public CAttrResident, public CSList<CIndexEntry> {
public:
    CAttr_IndexRoot(unsigned char* header, std::uint32_t headerLength, CFileRecord* record);

    std::uint32_t IndexedType() const;
    // True when the directory also has index blocks (flags byte 1).
    bool HasBlocks() const;

    const unsigned char* indexRoot;  // the attribute's value
};

class CIndexBlock : public CSList<CIndexEntry> {
public:
    ~CIndexBlock() override;
    std::vector<unsigned char> blockBuffer;  // the last block read
};

class CAttr_IndexAlloc : public CAttrNonResident {
public:
    CAttr_IndexAlloc(unsigned char* header, std::uint32_t headerLength, CFileRecord* record);

    // Reads block `blockNumber` (0-based) into `block`; false for a number out of range, a
    // short read, a magic other than "INDX" or a fixup mismatch. The block is emptied first.
    bool ParseIndexBlock(std::uint64_t blockNumber, CIndexBlock& block);

    std::uint64_t blockCount = 0;
};
