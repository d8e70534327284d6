#include "convert/routines/conversion_routine.h"

#include "convert/write/commit.h"
#include "convert/write/commit_work.h"
#include "convert/write/journal.h"
#include "convert/write/written_ledger.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "log/log.h"
#include "log/phase_time.h"

using namespace fat32;

namespace {

// An undo file was asked for and the plan says the volume cannot keep one: refused before the
// question, as any other refusal.
void RefuseUndoThatCannotBeKept(const ConversionPlan& plan)
{
    if (plan.undoAsked && !plan.undoRefusal.empty())
        ThrowFailure(plan.undoRefusal);
}

// Planning up to the go/no-go question; false when the gate says no.
bool PlanAndAsk(IConversionRoutine& routine, ConversionRun& run, ConversionPlan& plan)
{
    run.context.bar.Enter(Phase::kPlan);
    routine.planWalk = &run.context.treeWalk;
    PhaseTime time("the plan");
    plan = routine.Plan();
    time.Log();
    routine.planWalk = nullptr;
    if (plan.need > plan.freeClusters) {
        LogError("The free space that convert to fat too few. %lld, %lld", static_cast<long long>(plan.freeClusters),
                 static_cast<long long>(plan.need));
        ThrowFailure("The free space that convert to fat is too few.");
    }
    routine.PlanSafety(plan);
    if (!plan.interruptible)
        LogWarning("not interruptible: %llu FAT clusters to write before the commit, %llu free in NTFS as well",
                   static_cast<unsigned long long>(plan.writesBeforeCommit),
                   static_cast<unsigned long long>(plan.roomBeforeCommit));
    if (run.describe)
        run.describe(plan);
    RefuseUndoThatCannotBeKept(plan);
    return !run.gate || run.gate(plan);
}

// The one point after which the volume is written: the bar is sized from the plan, and from
// here on a failure means a volume that was written to.
void CrossPointOfNoReturn(IConversionRoutine& routine, ConversionRun& run, const ConversionPlan& plan)
{
    const std::uint64_t writeBytes = plan.sectorsToWrite * kSectorBytes;
    const std::uint64_t movedBytes = plan.clustersToMove * plan.clusterBytes;
    PhaseWork work = run.context.bar.Work();
    SizeFromPlan(work, run.context.nodes, writeBytes, movedBytes, CommitWorkOf(routine.Record(), 0, 0, run.safety));
    if (!run.context.readBackFirst) {
        IoOf(work, Phase::kReadBack) = {};
        CpuOf(work, Phase::kReadBack) = 0;
    }
    run.context.bar.Size(work);
    run.context.StartWriting();
    LogInfo("writing starts: %llu bytes to write, %llu of them moved", static_cast<unsigned long long>(writeBytes),
            static_cast<unsigned long long>(movedBytes));
}

// Every write before the commit (moved and copied data, resident data, directories, the undo
// file), then all of it read back from the medium: the commit overwrites NTFS on the word of
// these writes, and until it starts a device that drops writes still leaves NTFS whole.
StagedFat& WriteAndReadBack(IConversionRoutine& routine, ConversionRun& run, const ConversionPlan& plan)
{
    PhaseBar& bar = run.context.bar;
    bar.Enter(Phase::kWrite);
    WrittenLedger ledger(run.device);
    PhaseTime writing("the writes before the commit");
    run.device.StartCounting(&bar, static_cast<std::int64_t>(plan.sectorsToWrite), CountMode::kWrites);
    StagedFat& directories = routine.Write();
    writing.AddBytes(static_cast<std::uint64_t>(run.device.CountedSectors()) * kSectorBytes);
    run.device.StopCounting();
    writing.Log();
    bar.SetFraction(1.0f);
    routine.CompleteTable();
    if (!run.context.readBackFirst)
        return directories;
    // A flush, then the reads.
    bar.Enter(Phase::kReadBack);
    const float flushShare = ReadBackFlushShare(plan.sectorsToWrite * kSectorBytes, bar.Rates());
    ProgressStage flush(&bar, 0.0f, flushShare);
    PhaseTime flushTime("the flush before the read-back");
    if (!run.device.FlushReporting(&flush))
        ThrowFlushFailure(run.device);
    flushTime.Log();
    ProgressStage readBack(&bar, flushShare, 1.0f - flushShare);
    PhaseTime readTime("the read-back before the commit");
    readTime.AddBytes(ledger.Sectors() * kSectorBytes);
    ledger.Verify(&readBack);
    return directories;
}

}  // namespace

bool RunConversion(IConversionRoutine& routine, ConversionRun& run)
{
    ConversionPlan plan;
    if (!PlanAndAsk(routine, run, plan))
        return false;
    CrossPointOfNoReturn(routine, run, plan);

    StagedFat& directories = WriteAndReadBack(routine, run, plan);

    run.context.bar.Enter(Phase::kCommit);
    BootRecord& record = routine.Record();
    if (run.label)
        SetBootRecordLabel(record, *run.label);
    // The commit's flushes, journal, FAT writes and read-back move the bar to the end.
    PhaseTime commitTime("the commit");
    CommitFat32(run.device, record, routine.Table(), directories, run.safety, &run.context.bar, run.context.bar.Rates());
    commitTime.Log();
    if (run.afterCommit)
        run.afterCommit();
    return true;
}
