// The undo file's layout, shared by the conversion that writes it and the undo that reads it.
// All fields are little-endian, read and written through platform/le.h.
//
// NTFSUNDO.BIN is one FAT32 chain: first the header cluster, then the payload clusters, then
// every cluster NTFS itself still uses (its MFT, log file, bitmap, index blocks...), which the
// chain only holds so that FAT32 never hands them to a new file. The header names where the
// payload lies as runs of sectors, so that an undo cut short finds it again once the FAT is gone.
// The payload: a head, the tables (saved sectors, moved runs, directory clusters), padding to a
// whole sector, then the bytes of the saved sectors in table order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/write/mark_volume.h"
#include "convert/write/volume_state.h"
#include "fat/layout.h"

class CVolumeDevice;

namespace undo_layout {

using fat32::kSectorBytes;

// ---- The header: the first cluster of the file ----
inline constexpr char kHeaderMagic[8] = {'Q', 'V', 'X', 'U', 'N', 'D', 'O', 'F'};
inline constexpr std::size_t kHdrVersion = 8;         // u32
inline constexpr std::size_t kHdrBytes = 12;          // u32: the header's length (one cluster)
inline constexpr std::size_t kHdrVolume = 16;         // u64: sectors of the volume
inline constexpr std::size_t kHdrClusterBytes = 24;   // u32
inline constexpr std::size_t kHdrFirstData = 28;      // u32: the FAT32 data area's first sector
inline constexpr std::size_t kHdrPayloadBytes = 32;   // u64: a whole number of sectors
inline constexpr std::size_t kHdrPayloadSum = 40;     // u64: CRC-64 of the payload
inline constexpr std::size_t kHdrRuns = 48;           // u32: runs the payload lies in
inline constexpr std::size_t kHdrRunList = 64;        // u64 start sector, u64 sectors each
inline constexpr std::size_t kRunBytes = 16;
inline constexpr std::size_t kSumBytes = 8;           // the header's CRC-64 ends it
// 2: the payload keeps what an undo cut short needs to prove the volume unused since.
inline constexpr std::uint32_t kVersion = 2;

// ---- The payload ----
inline constexpr char kPayloadMagic[8] = {'Q', 'V', 'X', 'U', 'N', 'D', 'O', 'P'};
inline constexpr std::size_t kPayFatSum = 8;          // u64: CRC-64 of a FAT copy, entry 1 as zero
inline constexpr std::size_t kPaySaved = 16;          // u32: saved extents
inline constexpr std::size_t kPayMoved = 20;          // u32: moved runs
inline constexpr std::size_t kPayDirs = 24;           // u32: directory clusters
inline constexpr std::size_t kPayFatSectors = 28;     // u32: sums of the FAT's sectors
inline constexpr std::size_t kPayRootSectors = 32;    // u32: sums of the sectors of FAT cluster 2
inline constexpr std::size_t kPayState = 36;          // u32: pieces of the NTFS volume's state
inline constexpr std::size_t kPayReserved = 40;       // u32: FAT32's reserved sectors
inline constexpr std::size_t kPayFatCount = 44;       // u32: FAT copies
inline constexpr std::size_t kPayTables = 48;
inline constexpr std::size_t kSavedBytes = 16;        // u64 target sector, u64 sectors
inline constexpr std::size_t kMovedBytes = 24;        // u64 from sector, u64 to sector, u64 sectors
inline constexpr std::size_t kDirBytes = 16;          // u32 cluster, u32 0, u64 CRC-64 of its bytes
// Then a CRC-64 per FAT sector (FatSectorSum), one per sector of cluster 2 (DirectorySumOf),
// and the pieces of the NTFS volume's state from cluster 3 on (volume_state.h).

// ---- The mark of an undo under way: sector 15, laid out as the commit journal's mark
// (sector_mark in mark_volume.h); its fields name the header: its first sector, its length in
// bytes and its CRC-64 ----
inline constexpr sector_mark::Magic kMarkMagic = {'Q', 'V', 'X', 'U', 'M', 'A', 'R', 'K'};
inline constexpr std::size_t kMarkHeader = sector_mark::kFields;  // u64: the header's first sector
inline constexpr std::size_t kMarkSum = sector_mark::kSum;
inline constexpr std::uint32_t kMarkFormat = 1;       // the mark's own version: it only names the header
// Past the mark's checksum, the place of the undo's scratch (see undo_scratch.h): u64 first
// sector, u64 sectors, u64 CRC-64 of those two. A mark without it (or with it torn) has none.
inline constexpr std::size_t kMarkScratch = 64;
inline constexpr std::size_t kMarkScratchSum = kMarkScratch + 16;

}  // namespace undo_layout

// NTFSUNDO.BIN as its directory entry names it.
inline constexpr std::array<unsigned char, 11> kUndoShortName = {'N', 'T', 'F', 'S', 'U', 'N', 'D', 'O', 'B', 'I', 'N'};

struct SectorRun {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
};

// Sectors of the NTFS volume the conversion overwrote, kept in the payload.
struct SavedExtent {
    std::uint64_t target = 0;
    std::uint64_t count = 0;
};

// File data the conversion moved out of the way of the FATs: `count` sectors from `from` now
// lie at `to`, and the undo copies them back.
struct MovedRun {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t count = 0;
};

struct DirectorySum {
    std::uint32_t cluster = 0;
    std::uint64_t sum = 0;
};

struct UndoHeader {
    std::uint32_t version = undo_layout::kVersion;
    std::uint32_t headerBytes = 0;
    std::uint64_t volumeSectors = 0;
    std::uint32_t clusterBytes = 0;
    std::uint32_t firstDataSector = 0;
    std::uint64_t payloadBytes = 0;
    std::uint64_t payloadSum = 0;
    std::vector<SectorRun> runs;
};

// The payload's tables; the saved sectors' bytes follow them from `dataStart` (in bytes).
// Besides what the undo writes, they keep what the FAT32 volume looked like when the conversion
// ended, sector by sector where the undo writes (the FATs and cluster 2), and the sums of the
// NTFS metadata the undo does not write: an undo cut short is finished only on a volume that
// holds, in each of those sectors, that or what the undo brings (see undo_check.h).
struct UndoTables {
    std::uint64_t fatSum = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::vector<SavedExtent> saved;
    std::vector<MovedRun> moved;
    std::vector<DirectorySum> directories;
    std::vector<std::uint64_t> fatSectorSums;
    std::vector<std::uint64_t> rootSectorSums;
    std::vector<StatePiece> state;
    std::uint64_t DataStart() const;
    std::uint64_t SavedSectors() const;
};

// Runs a header of `headerBytes` can name.
std::size_t MaxPayloadRuns(std::uint32_t headerBytes);

std::vector<std::uint8_t> BuildUndoHeader(const UndoHeader& header);
enum class HeaderState { Whole, NotOurs, Newer, Older, Damaged };
HeaderState ParseUndoHeader(std::span<const std::uint8_t> bytes, UndoHeader& header);

// The tables, padded to a whole sector.
std::vector<std::uint8_t> BuildUndoTables(const UndoTables& tables);
// Nullopt when the bytes do not hold whole tables (a damaged payload).
std::optional<UndoTables> ParseUndoTables(std::span<const std::uint8_t> bytes);
// The tables' length as the payload's first bytes `head` state it (at least kPayTables of them;
// 0 when fewer): what to keep of the payload while reading it.
std::uint64_t UndoTablesBytes(std::span<const std::uint8_t> head);

// The CRC-64 of one FAT sector as the undo compares it; in the FAT's first sector entry 1
// counts as zero (see FatCopySum).
std::uint64_t FatSectorSum(const std::uint8_t* sector, bool first);

// The CRC-64 of one FAT copy as the undo compares it: entry 1, where systems keep their
// clean-shutdown bits, counts as zero. `piece(first, count)` gives `count` sectors' bytes of
// the copy from its sector `first` on; `sectors` is the copy's length.
std::uint64_t FatCopySum(std::uint64_t sectors,
                         const std::function<const std::uint8_t*(std::uint64_t first, std::uint32_t count)>& piece);

// The CRC-64 of a directory cluster as the undo compares it: the last-access dates count as
// zero, since a system that only reads a file may still note the day it did.
std::uint64_t DirectorySumOf(const std::uint8_t* bytes, std::size_t size);

// The device sector of payload sector `logical`, given the runs the payload lies in; ~0 past them.
std::uint64_t PayloadSector(const std::vector<SectorRun>& runs, std::uint64_t logical, std::uint64_t* runLeft = nullptr);

// Sectors free in FAT32 and in NTFS where the undo keeps, while it writes a piece, what the
// piece's sectors held (see undo_scratch.h).
struct UndoScratch {
    std::uint64_t start = 0;
    std::uint64_t sectors = 0;
};

// The mark of an undo under way.
struct UndoMark {
    std::uint64_t volumeSectors = 0;
    std::uint64_t headerSector = 0;
    std::uint64_t headerBytes = 0;
    std::uint64_t headerSum = 0;
    std::optional<UndoScratch> scratch;
};
void BuildUndoMark(const UndoMark& mark, std::span<std::uint8_t, fat32::kSectorBytes> sector);
std::optional<UndoMark> ParseUndoMark(std::span<const std::uint8_t, fat32::kSectorBytes> sector);
// Reads sector 15; throws SimpleException when it cannot be read.
std::optional<UndoMark> ReadUndoMark(CVolumeDevice& device);
