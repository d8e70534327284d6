// Byte offsets and fixed values of the FAT32 structures this program writes: the boot record,
// the FSInfo sector, FAT entries and directory entries. All multi-byte fields are
// little-endian and are read and written through platform/le.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fat32 {

// Every structure below is laid out for 512-byte sectors; other sizes are refused.
inline constexpr std::size_t kSectorBytes = 512;

// ---- Boot record (sector 0, copy in the backup boot sector) ----
inline constexpr std::size_t kBootJump = 0x000;             // 3: EB 58 90
inline constexpr std::size_t kBootOemName = 0x003;          // 8: "MSDOS5.0"
inline constexpr std::size_t kBootBytesPerSector = 0x00B;   // u16
inline constexpr std::size_t kBootSectorsPerCluster = 0x00D; // u8: a power of two, 1..128
inline constexpr std::size_t kBootReservedSectors = 0x00E;  // u16: sectors in front of FAT 1
inline constexpr std::size_t kBootFatCount = 0x010;         // u8: number of FAT copies
inline constexpr std::size_t kBootRootEntries = 0x011;      // u16: 0 on FAT32
inline constexpr std::size_t kBootTotalSectors16 = 0x013;   // u16: 0 on FAT32
inline constexpr std::size_t kBootMedia = 0x015;            // u8: 0xF8 fixed disk
inline constexpr std::size_t kBootFatSize16 = 0x016;        // u16: 0 marks FAT32
inline constexpr std::size_t kBootSectorsPerTrack = 0x018;  // u16: disk geometry
inline constexpr std::size_t kBootHeads = 0x01A;            // u16: disk geometry
inline constexpr std::size_t kBootHiddenSectors = 0x01C;    // u32: 0
inline constexpr std::size_t kBootTotalSectors = 0x020;     // u32: sectors the file system covers
inline constexpr std::size_t kBootFatSize = 0x024;          // u32: sectors per FAT copy
inline constexpr std::size_t kBootExtFlags = 0x028;         // u16: 0 = all FATs mirrored
inline constexpr std::uint16_t kExtFlagsNoMirroring = 0x0080;  // only the active FAT is in use
inline constexpr std::uint16_t kExtFlagsActiveFat = 0x000F;    // which one, with mirroring off
inline constexpr std::size_t kBootFsVersion = 0x02A;        // u16: 0.0
inline constexpr std::size_t kBootRootCluster = 0x02C;      // u32: first cluster of the root
inline constexpr std::size_t kBootFsInfoSector = 0x030;     // u16: sector of FSInfo
inline constexpr std::size_t kBootBackupSector = 0x032;     // u16: sector of the backup record
inline constexpr std::size_t kBootDriveNumber = 0x040;      // u8: 0x80 hard disk
inline constexpr std::size_t kBootSignature29 = 0x042;      // u8: 0x29, the next three fields exist
inline constexpr std::size_t kBootSerial = 0x043;           // u32: volume serial number
inline constexpr std::size_t kBootLabel = 0x047;            // 11: volume label, space padded
inline constexpr std::size_t kBootFsType = 0x052;           // 8: "FAT32   "
inline constexpr std::size_t kBootFlags32 = 0x041;          // u8: bit 0 set while mounted (dirty)
// FAT12 and FAT16 keep the same fields 0x1C bytes earlier, after their 16-bit FAT size.
inline constexpr std::size_t kBootFlags16 = 0x025;          // u8: bit 0 set while mounted (dirty)
inline constexpr std::size_t kBootSignature29Fat16 = 0x026; // u8: 0x29, the next two fields exist
inline constexpr std::size_t kBootSerialFat16 = 0x027;      // u32: volume serial number
inline constexpr std::size_t kBootLabelFat16 = 0x02B;       // 11: volume label, space padded
inline constexpr std::uint8_t kBootDirtyFlag = 0x01;
inline constexpr std::size_t kBootSignature = 0x1FE;        // u16: 0xAA55 (bytes 55 AA)

inline constexpr std::uint8_t kBootMediaFixed = 0xF8;
inline constexpr std::uint8_t kBootDriveHardDisk = 0x80;
inline constexpr std::uint8_t kBootExtendedSignature = 0x29;
inline constexpr std::uint16_t kBootSignatureValue = 0xAA55;
inline constexpr std::uint8_t kFatCopies = 2;
inline constexpr std::uint16_t kFsInfoSector = 1;
inline constexpr std::uint16_t kBackupBootSector = 6;
inline constexpr std::uint32_t kMinReservedSectors = 16;
inline constexpr std::uint32_t kMaxSectorsPerCluster = 128;  // the field is one byte
inline constexpr std::uint32_t kMaxClusters = 0x3FFFFFE;     // 67,108,862
inline constexpr std::uint32_t kMinClusters = 65525;         // fewer make other systems see FAT16
inline constexpr std::uint32_t kMinFat16Clusters = 4085;      // fewer make a FAT12
inline constexpr std::uint32_t kFatEntriesPerSector = kSectorBytes / 4;

// ---- FSInfo sector (sector 1, copy beside the backup boot record) ----
inline constexpr std::size_t kFsInfoLeadSig = 0x000;    // u32: 0x41615252 "RRaA"
inline constexpr std::size_t kFsInfoStructSig = 0x1E4;  // u32: 0x61417272 "rrAa"
inline constexpr std::size_t kFsInfoFreeCount = 0x1E8;  // u32: free clusters, or all ones if unknown
inline constexpr std::size_t kFsInfoNextFree = 0x1EC;   // u32: where to look for a free cluster
inline constexpr std::size_t kFsInfoTrailSig = 0x1FC;   // u32: 0xAA550000
inline constexpr std::uint32_t kFsInfoLeadValue = 0x41615252;
inline constexpr std::uint32_t kFsInfoStructValue = 0x61417272;
inline constexpr std::uint32_t kFsInfoTrailValue = 0xAA550000;
inline constexpr std::uint32_t kFsInfoUnknown = 0xFFFFFFFF;

// ---- FAT entries ----
inline constexpr std::uint32_t kFatFree = 0;
inline constexpr std::uint32_t kFatEndOfChain = 0x0FFFFFFF;
inline constexpr std::uint32_t kFatEntry0 = 0x0FFFFFF8;  // media byte in the low 8 bits
inline constexpr std::uint32_t kFatEntry1 = 0x0FFFFFFF;  // clean, no errors
inline constexpr std::uint32_t kFirstDataCluster = 2;
// Entry 1's top bits on FAT16 and FAT32: clear while the volume is mounted (clean shutdown).
inline constexpr std::uint32_t kFat16CleanBit = 0x8000;
inline constexpr std::uint32_t kFat32CleanBit = 0x08000000;


// ---- Directory entries (32 bytes each) ----
inline constexpr std::size_t kDirEntryBytes = 32;
inline constexpr std::size_t kDirName = 0x00;          // 11: 8.3 name, space padded
inline constexpr std::size_t kDirAttr = 0x0B;          // u8: attribute bits below
inline constexpr std::size_t kDirNtRes = 0x0C;         // u8: lower-case flags of the short name
inline constexpr std::size_t kDirCreateTenth = 0x0D;   // u8: creation time, 10 ms units (0..199)
inline constexpr std::size_t kDirCreateTime = 0x0E;    // u16: DOS time
inline constexpr std::size_t kDirCreateDate = 0x10;    // u16: DOS date
inline constexpr std::size_t kDirAccessDate = 0x12;    // u16: DOS date
inline constexpr std::size_t kDirClusterHigh = 0x14;   // u16: high half of the first cluster
inline constexpr std::size_t kDirWriteTime = 0x16;     // u16: DOS time
inline constexpr std::size_t kDirWriteDate = 0x18;     // u16: DOS date
inline constexpr std::size_t kDirClusterLow = 0x1A;    // u16: low half of the first cluster
inline constexpr std::size_t kDirFileSize = 0x1C;      // u32: bytes, 0 for directories

inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolumeId = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
inline constexpr std::uint8_t kAttrLongName = 0x0F;  // read-only | hidden | system | volume id

inline constexpr std::uint8_t kDirEndMarker = 0x00;    // first name byte: no entries follow
inline constexpr std::uint8_t kDirDeletedMarker = 0xE5;  // first name byte: entry is free
inline constexpr std::uint8_t kDirKanjiE5 = 0x05;      // first name byte standing for a real 0xE5

// Long-name entries: 13 UTF-16 units spread over three pieces.
inline constexpr std::size_t kLfnOrder = 0x00;      // u8: sequence number, 0x40 on the last piece
inline constexpr std::size_t kLfnName1 = 0x01;      // 10: units 1..5
inline constexpr std::size_t kLfnAttr = 0x0B;       // u8: kAttrLongName
inline constexpr std::size_t kLfnType = 0x0C;       // u8: 0
inline constexpr std::size_t kLfnChecksum = 0x0D;   // u8: checksum of the short name
inline constexpr std::size_t kLfnName2 = 0x0E;      // 12: units 6..11
inline constexpr std::size_t kLfnCluster = 0x1A;    // u16: 0
inline constexpr std::size_t kLfnName3 = 0x1C;      // 4: units 12..13
inline constexpr std::uint8_t kLfnLastFlag = 0x40;
inline constexpr std::size_t kLfnUnitsPerEntry = 13;

static_assert(kBootSignature + 2 == kSectorBytes);
static_assert(kFsInfoTrailSig + 4 == kSectorBytes);
static_assert(kDirFileSize + 4 == kDirEntryBytes);
static_assert(kLfnName3 + 4 == kDirEntryBytes);

// Eleven label bytes as the boot record and the volume-label entry carry them.
using VolumeLabel = std::array<std::uint8_t, 11>;
inline constexpr VolumeLabel kNoNameLabel = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

}  // namespace fat32
