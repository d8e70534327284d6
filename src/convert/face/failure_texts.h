// The one catalogue of what the user reads about a run: each failure worded by its cause, and
// the questions and ends every front end shares. The engine's refusals carry their own words
// in the failure's message; the causes found around a run (the checks, taking the volume, the
// exceptions of other libraries) are worded here.
#pragma once

#include <string>

#include "core/failure.h"

// Who reads it: the command line puts its name before what it could not open; the converter
// program names its own way to force a busy volume free. The wizard shows the texts as they are.
enum class Wording { kWizard, kCommandLine, kConverter };

// What the user reads about `failure` on the volume `path`.
std::string FailureText(const SimpleException& failure, const std::string& path, Wording wording);

// Whether `failure` is that the volume could not be taken (busy, in use by another run, or
// not opened): the command-line programs end those with their own exit code.
bool NotTaken(const SimpleException& failure);

// The failures found around a run, with the texts above.
SimpleException RunningExecutableFailure(const std::string& path, bool converts);
SimpleException SystemVolumeFailure(const std::string& path);
SimpleException OutOfMemoryFailure();
SimpleException UnexpectedFailure(const char* what);
// A volume not taken for `cause` (busy, in use, not opened; `error` the last errno).
SimpleException NotTakenFailure(const std::string& path, FailureCause cause, int error);

inline constexpr const char* kOutOfMemoryText = "Out of memory. Please increase the RAM of your computer and try again.";
inline constexpr const char* kDryRunText = "Dry run: nothing was written.";

// Asked before a run finishes a conversion that was cut short.
inline constexpr const char* kFinishConversionQuestion = "Finish the interrupted conversion to FAT32?";
// An out-of-date record of an interrupted conversion to FAT32 (the engine words when).
inline constexpr const char* kStaleRecordText =
    "This volume carries the record of an interrupted conversion to FAT32 that is out of date: the conversion was "
    "cut off before its last step wrote anything, and the NTFS volume was used since. The NTFS volume is as it now "
    "is, and nothing was written. To convert it afresh, the stale record has to be dropped first: convert it again "
    "and agree to drop it, or give quorvex-cli convert --drop-stale-record.";
inline constexpr const char* kStaleRecordFoundText =
    "This volume carries the record of an interrupted conversion to FAT32 that is out of date: the conversion was "
    "cut off before its last step wrote anything, and the NTFS volume was used since. The NTFS volume is whole as it "
    "now is; the record only stands in the way of converting it afresh.";
inline constexpr const char* kStaleRecordQuestion =
    "Drop the out-of-date record of the interrupted conversion, so that the volume can be converted afresh?";

// The way back: the questions before the undo and before dropping the undo file, and the end
// of dropping it (`size` as the front end writes sizes).
inline constexpr const char* kUndoQuestion = "Turn this volume back into NTFS?";
inline constexpr const char* kFinishUndoQuestion = "Finish the interrupted undo?";
inline constexpr const char* kDropUndoQuestion =
    "Delete NTFSUNDO.BIN? The volume can then no longer be turned back into NTFS.";
std::string UndoDroppedText(const std::string& size);
