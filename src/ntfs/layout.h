// Byte offsets and sizes of the NTFS structures the reader looks at. Everything is
// little-endian and read through ByteView; nothing is cast over a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ntfs {

// Boot sector (sector 0 of the volume).
inline constexpr std::size_t kBootOemId = 0x03;             // 8 bytes, "NTFS    "
inline constexpr std::size_t kBootBytesPerSector = 0x0B;    // u16
inline constexpr std::size_t kBootSectorsPerCluster = 0x0D; // u8
inline constexpr std::size_t kBootTotalSectors = 0x28;      // u64
inline constexpr std::size_t kBootMftCluster = 0x30;        // u64, LCN of $MFT
inline constexpr std::size_t kBootClustersPerRecord = 0x40; // s8, size rule
inline constexpr std::size_t kBootClustersPerIndex = 0x44;  // s8, size rule
inline constexpr char kOemId[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};

// Header shared by FILE records and INDX blocks (multi-sector structures).
inline constexpr std::size_t kUsaOffset = 0x04; // u16, offset of the update sequence array

// FILE record header.
inline constexpr std::size_t kRecordSequence = 0x10;  // u16, bumped each time the record is reused
inline constexpr std::size_t kRecordFirstAttr = 0x14; // u16, offset of the first attribute
inline constexpr std::size_t kRecordFlags = 0x16;     // u16, 0x0001 in use, 0x0002 directory
inline constexpr std::size_t kRecordBytesInUse = 0x18; // u32, up to and with the 8-byte end marker
inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordIsDirectory = 0x0002;
inline constexpr std::size_t kRecordBase = 0x20;      // u64 file reference of the base record; 0 for a base

// Attribute record header, common part.
inline constexpr std::size_t kAttrType = 0x00;        // u32; kAttrEnd ends the sequence
inline constexpr std::size_t kAttrLength = 0x04;      // u32, whole attribute record
inline constexpr std::size_t kAttrNonResident = 0x08; // u8, 0 = resident
inline constexpr std::size_t kAttrNameLength = 0x09;  // u8, UTF-16 characters
inline constexpr std::size_t kAttrNameOffset = 0x0A;  // u16, from the header start
inline constexpr std::size_t kAttrFlags = 0x0C;       // u16
inline constexpr std::uint16_t kAttrCompressionMask = 0x00FF;
inline constexpr std::uint16_t kAttrEncrypted = 0x4000;
inline constexpr std::uint16_t kAttrSparse = 0x8000;
inline constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;
// Resident form.
inline constexpr std::size_t kResValueLength = 0x10; // u32
inline constexpr std::size_t kResValueOffset = 0x14; // u16, from the header start
inline constexpr std::size_t kResHeaderSize = 0x18;
// Non-resident form.
inline constexpr std::size_t kNonResStartVcn = 0x10;      // u64, first VCN of this piece
inline constexpr std::size_t kNonResLastVcn = 0x18;       // u64, last VCN of this piece
inline constexpr std::size_t kNonResRunListOffset = 0x20; // u16, from the header start
inline constexpr std::size_t kNonResCompressionUnit = 0x22; // u16, log2 clusters; 0 = not compressed
inline constexpr std::size_t kNonResAllocSize = 0x28;     // u64, allocated bytes
inline constexpr std::size_t kNonResDataSize = 0x30;      // u64, data bytes
inline constexpr std::size_t kNonResHeaderSize = 0x40;

// Attribute types.
inline constexpr std::uint32_t kTypeStdInfo = 0x10;
inline constexpr std::uint32_t kTypeAttrList = 0x20;
inline constexpr std::uint32_t kTypeFileName = 0x30;
inline constexpr std::uint32_t kTypeVolName = 0x60;
inline constexpr std::uint32_t kTypeVolInfo = 0x70;
inline constexpr std::uint32_t kTypeData = 0x80;
inline constexpr std::uint32_t kTypeIndexRoot = 0x90;
inline constexpr std::uint32_t kTypeIndexAlloc = 0xA0;
inline constexpr std::uint32_t kTypeBitmap = 0xB0;

// Attribute types go to list type / 0x10 - 1; there are 16 lists.
inline constexpr std::size_t kAttrListCount = 16;

// Masks of the types a record builds.
inline constexpr std::uint32_t kMaskAll = 0xFFFFFFFF;
inline constexpr std::uint32_t kMaskVolume = 0x63;    // std info, attr list, vol name, vol info
inline constexpr std::uint32_t kMaskMft = 0x83;       // std info, attr list, data
inline constexpr std::uint32_t kMaskRootDir = 0x307;  // std info, attr list, file name, index
inline constexpr std::uint32_t kMaskScan = 0x387;     // the same plus data
inline constexpr std::uint32_t kMaskBitmap = 0x400;   // $BITMAP: which index blocks are in use

// ATTRIBUTE_LIST entry.
inline constexpr std::size_t kAlType = 0x00;         // u32
inline constexpr std::size_t kAlLength = 0x04;       // u16, step to the next entry
inline constexpr std::size_t kAlRecord = 0x10;       // 48-bit record number of the piece
inline constexpr std::size_t kAlEntryReadSize = 32;  // bytes read for each entry
inline constexpr std::uint16_t kAlMinEntry = 0x1A;    // shortest entry: the fixed part before the name
// An attribute list never holds more than this; a longer one is damaged.
inline constexpr std::uint64_t kAlMaxBytes = 256 * 1024;

// STANDARD_INFORMATION value.
inline constexpr std::size_t kSiModifyTime = 0x08; // FILETIME
inline constexpr std::size_t kSiFlags = 0x20;      // u32 file attribute flags
inline constexpr std::uint32_t kFlagSparse = 0x0200;
inline constexpr std::uint32_t kFlagCompressed = 0x0800;
inline constexpr std::uint32_t kFlagEncrypted = 0x4000;

// VOLUME_INFORMATION value.
inline constexpr std::size_t kViMajor = 0x08; // u8
inline constexpr std::size_t kViMinor = 0x09; // u8

// FILE_NAME structure.
inline constexpr std::size_t kFnParent = 0x00;     // u64 file reference of the parent
inline constexpr std::size_t kFnCreateTime = 0x08; // FILETIME
inline constexpr std::size_t kFnModifyTime = 0x10; // FILETIME
inline constexpr std::size_t kFnAccessTime = 0x20; // FILETIME
inline constexpr std::size_t kFnDataSize = 0x30;   // u64, often stale
inline constexpr std::size_t kFnFlags = 0x38;      // u32 file attribute flags
inline constexpr std::size_t kFnNameLength = 0x40; // u8, characters
inline constexpr std::size_t kFnNameSpace = 0x41;  // u8
inline constexpr std::size_t kFnName = 0x42;       // UTF-16, no terminator
inline constexpr std::uint32_t kFnFlagDirectory = 0x10000000;
inline constexpr std::uint8_t kNameSpacePosix = 0;
inline constexpr std::uint8_t kNameSpaceWin32 = 1;
inline constexpr std::uint8_t kNameSpaceDos = 2;
inline constexpr std::uint8_t kNameSpaceWin32Dos = 3;

// Index entry.
inline constexpr std::size_t kIeRecord = 0x00;    // 48-bit record number
inline constexpr std::size_t kIeSequence = 0x06;  // u16, the record's sequence number when listed
inline constexpr std::size_t kIeLength = 0x08;    // u16, whole entry
inline constexpr std::size_t kIeKeyLength = 0x0A; // u16, 0 = no key
inline constexpr std::size_t kIeFlags = 0x0C;     // u8
inline constexpr std::size_t kIeKey = 0x10;       // the FILE_NAME key
inline constexpr std::size_t kIeHeaderSize = 0x10;
inline constexpr std::uint8_t kIeFlagSubNode = 0x01;
inline constexpr std::uint8_t kIeFlagLast = 0x02;

// INDEX_ROOT value.
inline constexpr std::size_t kIrIndexedType = 0x00; // u32; 0x30 for file-name indexes
inline constexpr std::size_t kIrBlockSize = 0x08;   // u32, bytes per index block of this index
inline constexpr std::size_t kIrNode = 0x10;        // node header: entry offsets count from here
inline constexpr std::size_t kIrFirstEntry = 0x10;  // u32, from kIrNode
inline constexpr std::size_t kIrEntriesLength = 0x14; // u32, from kIrNode
inline constexpr std::size_t kIrFlags = 0x1C;       // u8, 1 = the index has blocks
inline constexpr std::size_t kIrSize = 0x20;

// Largest index block the reader takes, whether the boot sector or an index root gives it.
inline constexpr std::uint32_t kMaxIndexBlockSize = 1024 * 1024;

// INDX block.
inline constexpr std::size_t kIbNode = 0x18;          // node header: entry offsets count from here
inline constexpr std::size_t kIbFirstEntry = 0x18;    // u32, from kIbNode
inline constexpr std::size_t kIbEntriesLength = 0x1C; // u32, from kIbNode

// Record numbers below this belong to the file system itself.
inline constexpr std::uint64_t kFirstUserRecord = 16;
// The file system's own files by record number.
inline constexpr std::uint64_t kRecordMft = 0;
inline constexpr std::uint64_t kRecordLogFile = 2;
inline constexpr std::uint64_t kRecordVolume = 3;
inline constexpr std::uint64_t kRecordRoot = 5;
inline constexpr std::uint64_t kRecordBitmap = 6;  // the allocation bitmap, one bit per cluster
inline constexpr std::uint64_t kRecordExtend = 11;
// Records below this are reserved for the file system, in use or not.
inline constexpr std::uint64_t kFirstFreeRecord = 24;
inline constexpr std::uint64_t kRecordNumberMask = 0xFFFFFFFFFFFFull;  // low 48 bits of a file reference

// Version 3.0 in the major * 256 + minor form.
inline constexpr std::uint16_t kVersion3 = 0x0300;

}  // namespace ntfs
