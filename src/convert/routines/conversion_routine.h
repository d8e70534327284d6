// The steps every conversion takes, whatever it does with the data: plan, refuse what does not
// fit, ask the go/no-go question, write into the staged FAT, read back what was written, commit,
// read back. A routine says
// how its volume is planned and written; the run around it is the same for all of them, and so
// is the one point after which the volume is no longer the NTFS volume it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "convert/model/run_context.h"
#include "fat/boot_record.h"
#include "fat/layout.h"

class CVolumeDevice;
class StagedFat;
struct CommitSafety;

// What a conversion routine found out while planning, before its first write.
struct ConversionPlan {
    std::uint32_t clusterBytes = 0;
    std::uint64_t clustersToMove = 0;  // relocated data and the copies hard links get
    std::uint64_t need = 0;            // clusters the writes need
    std::uint64_t freeClusters = 0;    // clusters free for them
    std::uint64_t totalClusters = 0;   // the data area
    std::uint64_t usedAfter = 0;       // clusters in use once converted
    // Sectors written before the commit, for the progress bar.
    std::uint64_t sectorsToWrite = 0;
    // Everything before the commit lands where NTFS does not look (or, for the zeros past a
    // file's valid data length, where NTFS reads zeros anyway): an interruption before the
    // commit leaves the NTFS volume whole.
    bool interruptible = false;
    // FAT clusters written before the commit and those free in NTFS as well (for the log when
    // the first do not fit in the second).
    std::uint64_t writesBeforeCommit = 0;
    std::uint64_t roomBeforeCommit = 0;
    // What is left free in both after those writes holds the journal of the commit.
    bool journal = false;
    // The undo file: the room it takes, or why the volume cannot keep one (empty when it can).
    std::uint64_t undoBytes = 0;
    std::string undoRefusal;
    // The conversion was asked for an undo file: a refusal above stops it before any write.
    bool undoAsked = false;
};

// Called after planning; false stops the conversion before anything is written.
using WriteGate = std::function<bool(const ConversionPlan&)>;

class IConversionRoutine {
public:
    virtual ~IConversionRoutine() = default;
    // Ticked by every node of Plan's passes over the tree (null: nobody); set by the run.
    TreeWalkProgress* planWalk = nullptr;
    // The clusters the writes need and those there are for them, and what the front ends show.
    // Throws SimpleException when the volume cannot be converted this way; writes nothing.
    virtual ConversionPlan Plan() = 0;
    // Once the room suffices: whether the writes before the commit keep out of NTFS, and the
    // journal and undo file that follow from it. Writes nothing.
    virtual void PlanSafety(ConversionPlan& plan) = 0;
    // Every write before the commit: file data moved and copied, directories written through
    // the staged FAT it returns, which keeps back what only the commit may write.
    virtual StagedFat& Write() = 0;
    // Completes the FAT in memory once the data is written; writes nothing.
    virtual void CompleteTable() {}
    // The boot record and the FAT the commit writes.
    virtual BootRecord& Record() = 0;
    virtual std::span<const std::uint32_t> Table() = 0;
};

// What a run needs besides its routine. `safety` (see convert/write/journal.h) may be null;
// `describe` hears of the plan before anything is refused or asked; `afterCommit` runs once
// the commit and its read-back succeeded.
struct ConversionRun {
    CVolumeDevice& device;
    RunContext& context;
    const std::optional<fat32::VolumeLabel>& label;
    const WriteGate& gate;
    CommitSafety* safety = nullptr;
    std::function<void()> afterCommit;
    std::function<void(const ConversionPlan&)> describe;
};

// Runs `routine` from planning to the read-back of the commit. Returns false when the gate
// stopped it (nothing written); throws SimpleException on refusal or failure (CommitFailure
// from the commit's first write on). The context says whether it got to writing.
bool RunConversion(IConversionRoutine& routine, ConversionRun& run);
