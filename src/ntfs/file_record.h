// CFileRecord: one MFT file record, loaded and fixed up, with its attributes parsed into one
// list per type; attribute lists are followed into extension records and split non-resident
// attributes are joined into one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ntfs/layout.h"
#include "ntfs/slist.h"

class CNTFSVolume;
class CAttrBase;
class CAttr_FileName;

class CFileRecord {
public:
    using AttrCallback = std::function<void(CFileRecord* record, CAttrBase* attribute)>;

    explicit CFileRecord(CNTFSVolume* volume);
    CFileRecord(const CFileRecord&) = delete;
    CFileRecord& operator=(const CFileRecord&) = delete;
    virtual ~CFileRecord();

    // Loads record n: read, check the magic, apply the fixups. Clears the lists first.
    bool ParseFileRecord(std::uint64_t n);
    // Rebuilds the lists for the types in attrMask; only after ParseFileRecord succeeded.
    // False also when the walk is cut short (a length that leaves the record, an end marker
    // before the record's bytes in use end) or the $ATTRIBUTE_LIST could not be followed to its
    // end, an extension record included: the lists then hold what was found, and the record
    // may lack attributes it has on disk; and when an attribute is damaged in itself (a
    // resident value outside its attribute) or twice there (two of one type and name, names
    // aside).
    bool ParseAttrs();

    // The first unnamed $DATA attribute (the file's main stream), or null.
    CAttrBase* FindUnnamedData();
    // What the unnamed $DATA's own header says, as Windows reads it; $STANDARD_INFORMATION's
    // flags only mirror it and may disagree. Compressed: a non-resident stream with a
    // compression method or compression unit (resident data is always stored as it is).
    bool IsCompressed();
    bool IsEncrypted();
    // Sparse: flagged so, or holes in the runs of a stream that is not compressed.
    bool IsSparse();
    // The first $FILE_NAME of namespace `nameSpace`, or null.
    CAttr_FileName* FindFileName(std::uint8_t nameSpace);
    // The first non-empty name outside the DOS namespace; empty when there is none.
    std::u16string GetFileName();
    // The directory flag of the record header.
    bool IsDirectory() const;
    // The file reference that names this record as it is now: number and sequence number.
    std::uint64_t Reference() const;

    // Joins the pieces of split non-resident attributes in every list.
    void MergeSplitAttrs();

    // Set from this record's $ATTRIBUTE_LIST expansion: an extension record does not follow
    // an attribute list of its own, so lists cannot chain into each other.
    bool isExtension = false;
    // Set while the $ATTRIBUTE_LIST is expanded when it cannot be followed to its end.
    bool attrListIncomplete = false;
    // What made the last ParseAttrs fail ("it holds two unnamed data streams"), for messages;
    // null after one that succeeded.
    const char* fault = nullptr;

    CNTFSVolume* volume;
    std::vector<unsigned char> recordBuffer;  // empty when no record is loaded
    std::uint32_t attrMask = ntfs::kMaskAll;
    std::array<CSList<CAttrBase>, ntfs::kAttrListCount> attrLists;
    std::uint64_t recordNumber = ~std::uint64_t {0};
    AttrCallback attrCallback;  // for every attribute taken from an extension record
    std::uint32_t parentCluster = 0;

private:
    bool ReadFileRecord(std::uint64_t n, std::vector<unsigned char>& buffer);
    bool AddAttr(std::size_t position, std::uint32_t length);
    std::unique_ptr<CAttrBase> CreateAttr(std::size_t position, std::uint32_t length);
    void ClearLists();
    bool Fail(const char* what);
    bool HasNoTwins();

    friend bool ExpandAttrList(CAttrBase& list, CFileRecord& base, CSList<CFileRecord>& extRecords);
};

// The list index and mask bit of an attribute type.
inline std::uint32_t AttrListIndex(std::uint32_t type) { return type / 0x10 - 1; }
inline std::uint32_t AttrMaskBit(std::uint32_t type) { return 1u << (AttrListIndex(type) % 32); }
