// The record that lets an interrupted drop of the undo file be finished. Dropping the file
// writes a few hundred sectors across the root directory, both FATs and FSInfo; a cut between
// any two of them leaves FATs that differ and clusters nobody owns. So every sector the drop
// writes goes first into a record laid out as the commit's journal (journal_layout.h, read back
// through LoadJournal), in free clusters; then a mark of its own in sector 15 names it; then
// the sectors are written, read back, and the mark is cleared, the last write. A later
// drop-undo that finds the mark writes the same sectors again from the record.
//
// The mark is not the commit's: `convert` must not take a drop for a conversion to finish,
// and `undo` refuses while one is under way (the undo file is half gone).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "convert/write/journal.h"
#include "convert/write/mark_volume.h"
#include "fat/boot_record.h"
#include "fat/layout.h"

class CVolumeDevice;

inline constexpr sector_mark::Magic kDropMarkMagic = {'Q', 'V', 'X', 'D', 'M', 'A', 'R', 'K'};

// One sector the drop writes, in the drop's order.
struct DropWrite {
    std::uint64_t target = 0;
    std::array<std::uint8_t, fat32::kSectorBytes> bytes {};
    bool flushAfter = false;
};

// Sectors the record of `writes` takes (the mark's old bytes included).
std::uint64_t DropRecordSectors(std::size_t writes);

// Writes the record of `writes` into `runs` (the first at least journal_layout::kHeadSectors
// long; together DropRecordSectors), with the sums of what each target holds now and the bytes
// the drop gives back; flushes and reads it back, then writes the mark, flushes and reads it
// back. Throws SimpleException when any of that fails: the mark is then taken back where it
// could be, and nothing of the drop itself was written.
void WriteDropRecord(CVolumeDevice& device, const std::vector<DropWrite>& writes, const std::vector<JournalRun>& runs,
                     std::uint64_t freedBytes);

// The mark of a drop under way in sector 15 that belongs to this volume; nullopt when there
// is none (a torn one is none: it is written before any of the drop). Throws SimpleException
// when the sector cannot be read.
std::optional<JournalMark> ReadDropMark(CVolumeDevice& device);

// A drop's record read back from the volume and found whole.
struct LoadedDrop {
    LoadedJournal journal;
    std::uint64_t freedBytes = 0;
};

// Reads the record `mark` names. Throws SimpleException with the user's message when it
// cannot be used; nothing is written.
LoadedDrop LoadDropRecord(CVolumeDevice& device, const JournalMark& mark);

// Writes every sector of the record, reads them all back, then clears the mark. Throws
// SimpleException when a write, a flush or the read-back fails (the mark stays: a later run
// goes on from it) or when the volume was written to since the record was (nothing written).
void ApplyDropRecord(CVolumeDevice& device, const LoadedDrop& drop);

// Texts.
inline constexpr const char* kDropWaitingText =
    "The undo file (NTFSUNDO.BIN) of this volume was being deleted when that was cut off, so the volume can no "
    "longer be turned back into NTFS. Run quorvex-cli drop-undo on this volume again to finish the deletion; the "
    "files on the volume are all there.";
inline constexpr const char* kDropCutText =
    "The record of the deletion is kept on the volume: run quorvex-cli drop-undo on this volume again to finish it. "
    "The files on the volume are all there; do not write to it until then.";
