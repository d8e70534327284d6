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

// What the writer of a fresh volume sets besides the fields above.
inline constexpr std::uint32_t kRecordBytes = 1024;     // FILE records of 1 KiB
inline constexpr std::uint32_t kIndexBlockBytes = 4096; // INDX blocks of 4 KiB
inline constexpr std::size_t kUsaCount = 0x06;          // u16, update sequence entries (sectors + 1)
inline constexpr std::size_t kLsn = 0x08;               // u64, log sequence number; 0 on a fresh volume
inline constexpr std::size_t kRecordLinkCount = 0x12;   // u16, names of the file in folders
inline constexpr std::size_t kRecordBytesAllocated = 0x1C; // u32
inline constexpr std::size_t kRecordNextInstance = 0x28;   // u16, next attribute instance number
inline constexpr std::size_t kRecordNumber = 0x2C;      // u32, the record's own number (3.1)
inline constexpr std::size_t kRecordUsa = 0x30;         // update sequence array of a record
inline constexpr std::size_t kRecordAttrsStart = 0x38;  // first attribute, after the array
inline constexpr std::uint16_t kRecordIsExtendMember = 0x0004; // set on $Extend's members and $Secure
inline constexpr std::uint16_t kRecordIsViewIndex = 0x0008;    // holds a view index ($Secure, $Quota...)
inline constexpr std::size_t kAttrInstance = 0x0E;      // u16, unique within the record
inline constexpr std::size_t kResIndexed = 0x16;        // u8, 1 when a folder indexes the value
inline constexpr std::size_t kNonResInitSize = 0x38;    // u64, initialized bytes

inline constexpr std::uint32_t kTypeSecurity = 0x50;    // $SECURITY_DESCRIPTOR (types, continued)

// STANDARD_INFORMATION value of version 3.
inline constexpr std::size_t kSiCreateTime = 0x00;
inline constexpr std::size_t kSiMftChangeTime = 0x10;
inline constexpr std::size_t kSiAccessTime = 0x18;
inline constexpr std::size_t kSiOwnerId = 0x30;       // u32
inline constexpr std::size_t kSiSecurityId = 0x34;    // u32, key into $Secure
inline constexpr std::size_t kSiSize = 0x48;

// FILE_NAME fields the reader leaves alone.
inline constexpr std::size_t kFnMftChangeTime = 0x18;
inline constexpr std::size_t kFnAllocSize = 0x28;     // u64
inline constexpr std::uint32_t kFlagReadOnly = 0x0001;
inline constexpr std::uint32_t kFlagHidden = 0x0002;
inline constexpr std::uint32_t kFlagSystem = 0x0004;
inline constexpr std::uint32_t kFlagArchive = 0x0020;
inline constexpr std::uint32_t kFlagViewIndex = 0x20000000; // file-name flag of a view index

// Node header (inside an INDEX_ROOT at kIrNode, inside an INDX block at kIbNode).
inline constexpr std::size_t kNodeFirstEntry = 0x00;  // u32
inline constexpr std::size_t kNodeEntriesEnd = 0x04;  // u32, end of the last entry
inline constexpr std::size_t kNodeAllocated = 0x08;   // u32
inline constexpr std::size_t kNodeFlags = 0x0C;       // u8, 1 = entries point to sub-nodes
inline constexpr std::size_t kNodeHeaderSize = 0x10;
inline constexpr std::uint8_t kNodeHasChildren = 0x01;
inline constexpr std::size_t kIrCollation = 0x04;     // u32
inline constexpr std::size_t kIrClustersPerBlock = 0x0C; // u8
inline constexpr std::uint32_t kCollationFileName = 0x01;
inline constexpr std::uint32_t kCollationUlong = 0x10;
inline constexpr std::uint32_t kCollationSid = 0x11;
inline constexpr std::uint32_t kCollationSecurityHash = 0x12;
inline constexpr std::uint32_t kCollationUlongs = 0x13;
inline constexpr std::size_t kIbVcn = 0x10;           // u64, the block's own VCN
inline constexpr std::size_t kIbUsa = 0x28;           // update sequence array of a block
inline constexpr std::size_t kIeEndEntrySize = 0x10;  // an end entry without a sub-node VCN
// View-index entries ($Secure, $Quota): the data's place instead of a record number.
inline constexpr std::size_t kVieDataOffset = 0x00;   // u16
inline constexpr std::size_t kVieDataLength = 0x02;   // u16

// Boot sector fields the writer fills besides those the reader takes.
inline constexpr std::size_t kBootJump = 0x00;          // 3 bytes
inline constexpr std::size_t kBootMedia = 0x15;         // u8, 0xF8 fixed disk
inline constexpr std::size_t kBootSectorsPerTrack = 0x18; // u16
inline constexpr std::size_t kBootHeads = 0x1A;         // u16
inline constexpr std::size_t kBootHiddenSectors = 0x1C; // u32
inline constexpr std::size_t kBootDriveNumber = 0x24;   // u8
inline constexpr std::size_t kBootExtSignature = 0x26;  // u8, 0x80
inline constexpr std::size_t kBootMftMirrCluster = 0x38; // u64
inline constexpr std::size_t kBootSerial = 0x48;        // u64
inline constexpr std::size_t kBootChecksum = 0x50;      // u32, unused: 0
inline constexpr std::size_t kBootSignature = 0x1FE;    // u16, 0xAA55
inline constexpr std::uint32_t kBootRegionBytes = 8192; // $Boot: the first 8 KiB

// Files of the volume by record number, the rest of them.
inline constexpr std::uint64_t kRecordMftMirr = 1;
inline constexpr std::uint64_t kRecordAttrDef = 4;
inline constexpr std::uint64_t kRecordBoot = 7;
inline constexpr std::uint64_t kRecordBadClus = 8;
inline constexpr std::uint64_t kRecordSecure = 9;
inline constexpr std::uint64_t kRecordUpCase = 10;
inline constexpr std::uint64_t kRecordQuota = 24;
inline constexpr std::uint64_t kRecordObjId = 25;
inline constexpr std::uint64_t kRecordReparse = 26;
inline constexpr std::uint64_t kFirstBuiltRecord = 27;  // the first record a fresh volume leaves free
inline constexpr std::uint32_t kMirroredRecords = 4;    // $MFTMirr copies records 0 to 3

}  // namespace ntfs
