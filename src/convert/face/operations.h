// The engine's one face for its front ends: every run on a volume goes through here, in one
// order for the wizard, the command line and the converter program alike. Each operation
// checks the volume (the program running from it, the system volume, its partition entry),
// takes it, runs and gives it back on every path, and hands back any failure, of whatever
// exception, as a value with its cause. Nothing here throws.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "convert/face/engine.h"
#include "convert/face/summaries.h"
#include "core/failure.h"
#include "core/progress.h"
#include "device/volume_device.h"
#include "platform/volume.h"

struct SessionRequest {
    std::string path;                     // the volume as the user named it
    std::optional<VolumeRange> range;     // its partition, when one was named
    bool dryRun = false;                  // plan only: read-only, nothing asked, nothing written
    bool keepUndo = false;
    // An out-of-date record of an interrupted conversion is dropped (see ConversionOptions):
    // given, or when `askDropStale` says yes; never on a dry run.
    bool dropStaleRecord = false;
    std::function<bool(const std::string& question)> askDropStale;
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
    // error number of the last attempt.
    LockFailure lockFailure = LockFailure::kNone;
    int lockError = 0;
};

// The way back on a FAT32 volume that carries its undo file: the undo (`drop` false) or
// dropping the undo file.
struct UndoSessionRequest {
    std::string path;
    std::optional<VolumeRange> range;                  // its partition, when one was named
    bool drop = false;
    bool dryRun = false;                               // the undo's checks only: read-only, nothing written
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

// The plan a front end shows before it converts: no plan (and why) when the volume could not
// be read at all, or the refusal the conversion would give.
struct PlanOutcome {
    std::optional<ConversionSummary> plan;
    std::optional<SimpleException> failure;
    bool refused = false;  // the volume as it is would be refused (not merely unread)
};

class CVolumeOperations {
public:
    explicit CVolumeOperations(IConversionEngine& engine_) : engine(engine_) {}

    // Converts in the engine's direction, or with `dryRun` plans on the volume opened
    // read-only. A volume whose conversion was cut short is finished instead (the summary's
    // `finishesInterrupted`). Refuses a volume the program runs from (unless nothing is
    // written) and the system volume.
    SessionOutcome Convert(const SessionRequest& request);
    // The plan before the user says yes: takes the volume from no one and asks nothing. The
    // system volume is refused.
    PlanOutcome Plan(const std::string& path, IProgressInfor* sink);
    // The undo, or its checks with `dryRun`; an undo cut short is finished. The same checks
    // and taking of the volume as Convert.
    UndoSessionOutcome Undo(const UndoSessionRequest& request);
    // Drops the undo file (`request.confirm` is not asked: there is nothing to show).
    UndoSessionOutcome DropUndo(const UndoSessionRequest& request);

private:
    IConversionEngine& engine;
};

// The same as CVolumeOperations(engine).Convert / .Undo or .DropUndo (by `request.drop`).
SessionOutcome RunConversionSession(IConversionEngine& engine, const SessionRequest& request);
UndoSessionOutcome RunUndoSession(IConversionEngine& engine, const UndoSessionRequest& request);
