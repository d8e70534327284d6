#include "convert/conversion_routine.h"

#include "convert/write/commit.h"
#include "convert/write/written_ledger.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "log/log.h"
#include "log/phase_time.h"

using namespace fat32;

namespace {

// Planning up to the go/no-go question; false when the gate says no.
bool PlanAndAsk(IConversionRoutine& routine, ConversionRun& run, ConversionPlan& plan)
{
    run.progress.AdvanceTo(0.38f, "Start to Calculate converting space...");
    PhaseTime time("the plan");
    plan = routine.Plan();
    time.Log();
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
    if (run.gate && !run.gate(plan))
        return false;
    if (plan.undoAsked && !plan.undoRefusal.empty())
        ThrowFailure(plan.undoRefusal);
    return true;
}

// Every write before the commit (moved and copied data, resident data, directories, the undo
// file), then all of it read back from the medium: the commit overwrites NTFS on the word of
// these writes, and until it starts a device that drops writes still leaves NTFS whole.
StagedFat& WriteAndReadBack(IConversionRoutine& routine, ConversionRun& run, const ConversionPlan& plan)
{
    ProgressInforAssist& progress = run.progress;
    progress.AdvanceTo(0.4f, "Is converting NTFS to FAT32...");
    progress.span = 0.5f;
    WrittenLedger ledger(run.device);
    PhaseTime writing("the writes before the commit");
    run.device.StartCounting(&progress, static_cast<std::int64_t>(plan.sectorsToWrite), CountMode::kWrites);
    StagedFat& directories = routine.Write();
    writing.AddBytes(static_cast<std::uint64_t>(run.device.CountedSectors()) * kSectorBytes);
    run.device.StopCounting();
    writing.Log();
    progress.EndPhase();
    routine.CompleteTable();
    if (!run.readBackFirst)
        return directories;
    // On the bar from the end of the writes to the commit's 0.97: a flush, then the reads.
    const float start = progress.position;
    ProgressStage flush(progress.target, start, 0.01f);
    PhaseTime flushTime("the flush before the read-back");
    if (!run.device.FlushReporting(&flush))
        ThrowFlushFailure(run.device);
    flushTime.Log();
    ProgressStage readBack(progress.target, start + 0.01f, 0.97f - start - 0.01f);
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

    // Nothing has been written up to here.
    StagedFat& directories = WriteAndReadBack(routine, run, plan);

    ProgressInforAssist& progress = run.progress;
    progress.AdvanceTo(0.97f, "Process the Fat Table in the FAT32.");
    BootRecord& record = routine.Record();
    if (run.label)
        SetBootRecordLabel(record, *run.label);
    progress.span = 0.03f;  // the commit's flushes, FAT writes and read-back move the bar to the end
    PhaseTime commitTime("the commit");
    CommitFat32(run.device, record, routine.Table(), directories, run.safety, &progress);
    commitTime.Log();
    if (run.afterCommit)
        run.afterCommit();
    return true;
}
