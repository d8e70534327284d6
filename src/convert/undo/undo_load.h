// Reading an undo file back: from the FAT32 root (the first run of an undo) or from the mark of
// an undo cut short (when the FAT32 structures may be gone already).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "convert/undo/undo_format.h"

class CVolumeDevice;

struct LoadedUndo {
    UndoHeader header;
    UndoTables tables;
    std::uint64_t headerSector = 0;
    std::uint64_t headerSum = 0;
    std::uint64_t fileBytes = 0;  // the file's size on FAT32 (0 when loaded from a mark)
    // Where the undo keeps each piece's old bytes before writing it (see undo_scratch.h): the
    // mark's, or chosen from the FAT by the first run; none when there is no room.
    std::optional<UndoScratch> scratch;
};

// Reads payload sectors [logical, logical + count) into `into`; false when one cannot be read.
bool ReadPayloadSectors(CVolumeDevice& device, const std::vector<SectorRun>& runs, std::uint64_t logical,
                        std::uint64_t count, std::uint8_t* into);

// The undo file NTFSUNDO.BIN of the FAT32 volume, checked: its header, its payload's checksum,
// that its chain still holds every payload sector, and that the FAT32 volume is as the
// conversion wrote it. Throws SimpleException with the user's message otherwise.
LoadedUndo LoadUndoFromFat(CVolumeDevice& device);

// The refusal of a volume whose start holds no FAT32 root with the undo file: kNoUndoFileText,
// unless the volume is no longer the one the conversion wrote (its partition shrunk or moved
// since: a FAT32 boot record at the start that names more sectors than the volume has, or one
// further in), which the undo file, naming the volume as it was, cannot be used on.
[[noreturn]] void RefuseNoUndoFile(CVolumeDevice& device);

// The undo file the mark names; the FAT32 volume is not consulted.
LoadedUndo LoadUndoFromMark(CVolumeDevice& device, const UndoMark& mark);

// Checks that what the tables ask to write lies inside the volume and never on what the undo
// reads (the header, the payload, the moved data's present place). Throws the damaged message.
void CheckUndoTables(const LoadedUndo& undo, std::uint64_t volumeSectors);
