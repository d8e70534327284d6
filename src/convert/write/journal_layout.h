// The journal's layout on the medium, shared by its writer and its reader. All fields are
// little-endian, read and written through platform/le.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/write/journal.h"
#include "convert/write/mark_volume.h"
#include "fat/layout.h"

namespace journal_layout {

using fat32::kSectorBytes;

// ---- The mark (sector 15) ----
// The layout of sector_mark (mark_volume.h); its three fields are the journal's header, the
// journal's length in sectors and the CRC-64 of the whole journal.
inline constexpr sector_mark::Magic kMarkMagic = {'Q', 'V', 'X', 'J', 'M', 'A', 'R', 'K'};
// 2: the journal keeps the checksums of the volume's state (see volume_state.h).
// 3: it keeps the old bytes of every sector it writes, so that a torn write can be told from
// a write made after the cut.
inline constexpr std::uint32_t kVersion = 3;
inline constexpr std::uint32_t kStateVersion = 2;
inline constexpr std::uint32_t kFirstVersion = 1;

// ---- The journal: a header sector, the run list, the table of writes, then their bytes ----
inline constexpr char kHeaderMagic[8] = {'Q', 'V', 'X', 'J', 'R', 'N', 'L', '1'};
inline constexpr std::size_t kHeaderVersion = 8;      // u32
inline constexpr std::size_t kHeaderRuns = 12;        // u32: runs in the run list
inline constexpr std::size_t kHeaderExtents = 16;     // u32: writes in the table
inline constexpr std::size_t kHeaderTable = 20;       // u32: sectors of the table
inline constexpr std::size_t kHeaderVolume = 24;      // u64: sectors of the volume
inline constexpr std::size_t kHeaderTotal = 32;       // u64: sectors of the journal
inline constexpr std::size_t kHeaderStatePieces = 40; // u32: pieces of the volume's state
inline constexpr std::size_t kHeaderStateAt = 48;     // u64: the journal byte they start at
// u64 (version 3): the journal byte where the targets' old bytes start, the writes' in the
// table's order, each write's sectors one after another (the clear has none).
inline constexpr std::size_t kHeaderOldAt = 56;
inline constexpr std::size_t kRunBytes = 16;          // u64 start, u64 count
inline constexpr std::size_t kExtentBytes = 32;       // u64 target, u32 count, u32 flags, u64 data, u64 before
inline constexpr std::size_t kSumBytes = 8;           // a sector's CRC-64
inline constexpr std::uint64_t kRunListSectors = kJournalMaxRuns * kRunBytes / kSectorBytes;
inline constexpr std::uint64_t kHeadSectors = 1 + kRunListSectors;  // in the first run, always
// Beyond any FAT32 (256 MiB of FAT) with its directories: a mark asking for more is damaged.
inline constexpr std::uint64_t kMaxJournalSectors = std::uint64_t {1} << 21;
// The pieces the journal is written, read and applied in (4 MiB): large transfers, few calls.
inline constexpr std::uint32_t kPieceSectors = 8192;

static_assert(kRunListSectors * kSectorBytes == kJournalMaxRuns * kRunBytes);

inline std::uint64_t ExtentTableSectors(std::uint64_t extents)
{
    return (extents * kExtentBytes + kSectorBytes - 1) / kSectorBytes;
}

inline bool Overlaps(std::uint64_t a, std::uint64_t aCount, std::uint64_t b, std::uint64_t bCount)
{
    return a < b + bCount && b < a + aCount;
}

// Calls `piece(journalSector, deviceSector, count)` over the journal laid on `runs`.
template <class Piece>
void ForEachPiece(const std::vector<JournalRun>& runs, Piece piece)
{
    std::uint64_t logical = 0;
    for (const JournalRun& run : runs) {
        for (std::uint64_t done = 0; done < run.count;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceSectors, run.count - done));
            piece(logical + done, run.start + done, n);
            done += n;
        }
        logical += run.count;
    }
}

}  // namespace journal_layout
