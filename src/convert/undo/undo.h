// The way back: a conversion that keeps the cluster size can leave, in the FAT32 root, the
// file NTFSUNDO.BIN that turns the volume back into the NTFS volume it was. This header is
// what the front ends see of it; the order of the undo's writes is described in undo_apply.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "convert/face/summaries.h"
#include "convert/model/progress.h"
#include "platform/volume.h"

class CVolumeDevice;

// Turns the FAT32 volume behind `handle` (locked) back into NTFS. Throws SimpleException with
// the user's message when it refuses (nothing written) or fails.
void UndoConversion(const VolumeHandle& handle, IProgressInfor* sink, const UndoOptions& options = {});
void UndoConversion(CVolumeDevice& device, const VolumeHandle& handle, IProgressInfor* sink,
                    const UndoOptions& options);

// Removes the undo file after checking the volume and the file (a header of ours for this
// volume, a chain nothing else reaches): its clusters become free on FAT32, nothing else
// changes. Throws SimpleException when there is none, it is not ours, or it cannot.
// Returns the bytes given back to FAT32.
std::uint64_t DropUndoFile(CVolumeDevice& device);

// What an undo mark on `device` means, for those that only look (the volume listing) and for a
// conversion, which refuses such a volume: empty when there is none; kUndoWaitingText when
// `undo` would finish it; otherwise what `undo` would refuse with. Writes nothing.
std::string DescribeInterruptedUndo(CVolumeDevice& device);

// Whether the volume carries an undo file whose header we read (for the volume list); never
// throws: an unreadable volume carries none.
bool CarriesUndoFile(CVolumeDevice& device);

// Texts.
inline constexpr const char* kNoUndoFileText =
    "This volume holds no undo file (NTFSUNDO.BIN): it cannot be turned back into NTFS.";
// The volume is not where or as large as when it was converted: `why` says what was found.
inline std::string UndoOtherVolumeText(const std::string& why)
{
    return "The undo file on this volume names a volume of another size or place: " + why +
           ". The partition was shrunk or moved after the conversion; set it back to the start and size it had then "
           "to turn the volume back into NTFS (or to drop the undo file). Nothing was written.";
}
inline constexpr const char* kUndoChangedText =
    "This FAT32 volume was changed after the conversion (a file written, deleted or renamed), so the undo file no "
    "longer describes it: undoing would lose those changes. Nothing was written.";
inline constexpr const char* kUndoDamagedText =
    "The undo file (NTFSUNDO.BIN) on this volume is damaged: its checksum does not match. Nothing was written.";
inline constexpr const char* kUndoNewerText =
    "The undo file (NTFSUNDO.BIN) on this volume was made by a later version of Quorvex, which this one cannot "
    "read. Nothing was written.";
inline constexpr const char* kUndoOlderText =
    "The undo file (NTFSUNDO.BIN) on this volume was made by an earlier version of Quorvex, which this one cannot "
    "use. Nothing was written.";
inline constexpr const char* kUndoUsedText =
    "This volume carries an interrupted undo, but the volume was written to after the undo was cut off, so "
    "finishing it now would lose what was written since. Nothing was written. The volume can still be used as the "
    "file system it now shows: copy its files to another disk before anything else.";
inline constexpr const char* kUndoForeignText =
    "The file NTFSUNDO.BIN on this volume is not an undo file of this volume made by Quorvex (or its header is "
    "damaged), so it is left as it is. If you do not need it, delete it as any other file. Nothing was changed.";
inline constexpr const char* kUndoFinishingText = "Finishing the interrupted undo...";
