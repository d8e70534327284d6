// The undo's scratch: a few sectors free in FAT32 (and so in NTFS, which uses only what FAT32's
// files and the undo file hold, and the front the undo writes) where the undo keeps, before it
// writes each piece, what the piece's sectors hold. A write torn within a sector leaves the old
// bytes up to some byte and the new after it (or the other way round); with the old bytes at
// hand a later undo tells such a sector from one written after the cut, and finishes. The mark
// names the scratch, so a later undo finds it once the FAT is gone.
//
// The scratch: a header sector (magic, the piece's first sector and length, the CRC-64 of its
// old bytes, the header's own CRC-64), then the old bytes. It is written and flushed before the
// piece, and the piece is flushed before the next scratch: whatever a cut leaves, a torn
// sector's old bytes are in a whole scratch.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "convert/undo/undo_load.h"

class CVolumeDevice;

// A header and the old bytes of one piece of the undo's writes (1 MiB): a mark naming a larger
// scratch is not ours.
inline constexpr std::uint64_t kMaxScratchSectors = 1 + 2048;

// A run of free FAT32 clusters, outside everything the undo reads, writes or keeps sums of,
// of at most `most` sectors (one header and the pieces' old bytes); nullopt when the FAT has
// none of at least two sectors. Reads the FAT32 volume's first FAT; writes nothing.
std::optional<UndoScratch> ChooseUndoScratch(CVolumeDevice& device, const LoadedUndo& undo, std::uint64_t most);

// Whether `scratch` is no longer than kMaxScratchSectors and lies inside the volume, off
// everything the undo reads and writes.
bool ScratchFits(const LoadedUndo& undo, const UndoScratch& scratch, std::uint64_t volumeSectors);

// Keeps what [target, target + count) holds in the scratch and flushes (count must fit it).
// False when a read, write or the flush fails.
bool KeepBeforeWrite(CVolumeDevice& device, const UndoScratch& scratch, std::uint64_t target, std::uint64_t count);

// What the scratch holds, when it is whole.
struct KeptPiece {
    std::uint64_t target = 0;
    std::uint64_t count = 0;
    std::vector<std::uint8_t> old;  // count sectors
};
std::optional<KeptPiece> ReadKeptPiece(CVolumeDevice& device, const UndoScratch& scratch);

// The old bytes of `sector` in `kept`, or null.
const std::uint8_t* KeptOldBytes(const std::optional<KeptPiece>& kept, std::uint64_t sector);

// What the undo writes to `sector` (from the payload or the moved data), into `into`; false
// when it writes nothing there or it cannot be read.
bool UndoBytesOf(CVolumeDevice& device, const LoadedUndo& undo, std::uint64_t sector, std::uint8_t* into);

// Whether sector 0 holds a torn write of the undo named by `mark` (the FAT32 boot record kept
// in its scratch up to some byte, the NTFS boot sector after it, or the other way round): such
// a sector 0 is neither file system's, yet the mark is this volume's. Never throws.
bool BootSectorTornByUndo(CVolumeDevice& device, const UndoMark& mark);
