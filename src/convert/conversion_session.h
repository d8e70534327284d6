// One conversion from the front end's side: the checks, taking the volume, the conversion and
// giving the volume back, in one order for the wizard and the command line alike, with the
// failure handed back as a value.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "convert/conversion_engine.h"
#include "convert/driver.h"
#include "core/failure.h"
#include "core/progress.h"
#include "device/volume_device.h"
#include "platform/volume.h"

struct SessionRequest {
    std::string path;                     // the volume as the user named it
    std::optional<VolumeRange> range;     // its partition, when one was named
    bool dryRun = false;                  // plan only: read-only, nothing asked, nothing written
    bool keepUndo = false;
    // Only for the benchmarks: the commit without its journal, no read-back before it.
    bool journal = true;
    bool readBackFirst = true;
    IProgressInfor* sink = nullptr;
    LockQuestion ask;                     // asked when the volume is busy (never on a dry run)
    std::function<bool(const ConversionSummary&)> confirm;  // before the first write; may be empty
    std::function<void()> taken;          // once the volume is held, before the conversion
};

struct SessionOutcome {
    // What the run found; empty when it stopped.
    ConversionSummary summary;
    // Set when the run stopped; the volume is then as it was unless the engine says otherwise.
    std::optional<SimpleException> failure;
    // Why the volume was not taken, when that stopped the run (kNone otherwise), and the
    // error number of the last attempt: a front end may word it more closely than `failure`.
    LockFailure lockFailure = LockFailure::kNone;
    int lockError = 0;
};

// Refuses a volume the program runs from (unless nothing is written) and the system volume,
// takes the volume, converts it and releases it on every path. Throws nothing.
SessionOutcome RunConversionSession(IConversionEngine& engine, const SessionRequest& request);

// The way back on a FAT32 volume that carries its undo file, through the same checks and the
// same taking of the volume: the undo (`drop` false) or dropping the undo file.
struct UndoSessionRequest {
    std::string path;
    bool drop = false;
    IProgressInfor* sink = nullptr;
    LockQuestion ask;                                  // asked when the volume is busy
    std::function<bool(const UndoSummary&)> confirm;   // before the undo's first write; may be empty
    std::function<void()> taken;                       // once the volume is held
};

struct UndoSessionOutcome {
    UndoSummary summary;
    std::uint64_t droppedBytes = 0;  // what dropping the undo file gave back to FAT32
    std::optional<SimpleException> failure;
};

UndoSessionOutcome RunUndoSession(IConversionEngine& engine, const UndoSessionRequest& request);
