#include "convert/face/operations.h"

#include <exception>
#include <new>

#include "convert/face/failure_texts.h"
#include "device/partition_table.h"

namespace {

// Gives the volume back however the operation ends.
class TakenVolume {
public:
    TakenVolume(IConversionEngine& engine_, VolumeHandle handle_) : engine(engine_), handle(std::move(handle_)) {}
    ~TakenVolume()
    {
        if (handle.IsOpen())
            engine.ReleaseVolume(handle);
    }
    TakenVolume(const TakenVolume&) = delete;
    TakenVolume& operator=(const TakenVolume&) = delete;

    IConversionEngine& engine;
    VolumeHandle handle;
};

// What an operation takes the volume for.
struct Taking {
    const std::string& path;
    const std::optional<VolumeRange>& range;
    bool readOnly;  // writes nothing: opened read-only, nothing asked
    bool converts;  // for the words of a refusal
    const LockQuestion& ask;
    const std::function<void()>& taken;
};

FailureCause CauseOf(LockFailure failure)
{
    switch (failure) {
    case LockFailure::kInUse:
        return FailureCause::kVolumeInUse;
    case LockFailure::kOpenFailed:
        return FailureCause::kVolumeOpenFailed;
    default:
        return FailureCause::kVolumeBusy;
    }
}

// The checks every operation makes, then `job` on the taken volume, which is given back
// however `job` ends.
void RunOnVolume(IConversionEngine& engine, const Taking& how, SessionOutcome& outcome,
                 const std::function<void(const VolumeHandle&)>& job)
{
    // A run that writes nothing does not disturb the program running from the volume.
    if (!how.readOnly && engine.HoldsRunningExecutable(how.path))
        throw RunningExecutableFailure(how.path, how.converts);
    // The front ends never offer it; refuse it here too rather than trust every caller.
    if (engine.IsSystemVolume(how.path))
        throw SystemVolumeFailure(how.path);
    // A partition whose entry overlaps another (or leaves the disk) has no size to trust.
    if (!how.range) {
        const CheckedPartition partition = CheckPartitionDevice(how.path);
        if (partition.fault != PartitionFault::kNone)
            throw SimpleException(PartitionFaultText(how.path, partition.number, partition),
                                  FailureCause::kPartitionFault);
    }
    LockResult lock = how.readOnly ? engine.OpenReadOnly(how.path, how.range) : engine.LockVolume(how.path, how.range, how.ask);
    if (!lock.handle.IsOpen()) {
        // A volume not given without a reason was still not given: the front end must see a lock failure.
        outcome.lockFailure = lock.failure == LockFailure::kNone ? LockFailure::kBusy : lock.failure;
        outcome.lockError = lock.error;
        throw NotTakenFailure(how.path, CauseOf(outcome.lockFailure), lock.error);
    }
    TakenVolume taken(engine, std::move(lock.handle));
    if (how.taken)
        how.taken();
    job(taken.handle);
}

// Any exception as the value a front end shows; the one place exceptions become failures.
template <class Job>
std::optional<SimpleException> Caught(Job&& job)
{
    try {
        job();
    } catch (const SimpleException& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return OutOfMemoryFailure();
    } catch (const std::exception& e) {
        return UnexpectedFailure(e.what());
    } catch (...) {
        return UnexpectedFailure(nullptr);
    }
    return std::nullopt;
}

// A question answered no: the failure it ends with is the user's choice, whatever its words.
template <class Summary>
std::function<bool(const Summary&)> Watched(const std::function<bool(const Summary&)>& confirm, bool& declined)
{
    if (!confirm)
        return {};
    return [&confirm, &declined](const Summary& summary) {
        declined = !confirm(summary);
        return !declined;
    };
}

void MarkDeclined(std::optional<SimpleException>& failure, bool declined)
{
    if (failure && declined)
        failure->cause = FailureCause::kCancelled;
}

}  // namespace

SessionOutcome CVolumeOperations::Convert(const SessionRequest& request)
{
    SessionOutcome outcome;
    bool declined = false;
    outcome.failure = Caught([&] {
        RunOnVolume(engine, {request.path, request.range, request.dryRun, true, request.ask, request.taken}, outcome,
                    [&](const VolumeHandle& handle) {
                        ConversionOptions options;
                        options.dryRun = request.dryRun;
                        options.keepUndo = request.keepUndo;
                        options.dropStaleRecord = request.dropStaleRecord;
                        options.askDropStale = request.askDropStale;
                        options.journal = request.journal;
                        options.readBackFirst = request.readBackFirst;
                        options.confirm = Watched(request.confirm, declined);
                        outcome.summary = engine.Convert(handle, request.sink, options);
                    });
    });
    MarkDeclined(outcome.failure, declined);
    return outcome;
}

PlanOutcome CVolumeOperations::Plan(const std::string& path, IProgressInfor* sink)
{
    PlanOutcome outcome;
    bool notRun = false;
    // The engine's plan takes the volume read-only itself and gives it back however it ends.
    outcome.failure = Caught([&] {
        if (engine.IsSystemVolume(path))
            throw SystemVolumeFailure(path);
        try {
            outcome.plan = engine.Plan(path, sink);
        } catch (const PlanNotRun&) {
            notRun = true;  // not read at all: no refusal, only no plan yet
            throw;
        }
    });
    // Only the engine's own words refuse the volume; running short of memory or another
    // library's exception says nothing about it.
    outcome.refused = outcome.failure && !notRun && outcome.failure->cause != FailureCause::kOutOfMemory &&
                      outcome.failure->cause != FailureCause::kUnexpected;
    return outcome;
}

UndoSessionOutcome CVolumeOperations::Undo(const UndoSessionRequest& request)
{
    UndoSessionOutcome outcome;
    SessionOutcome taking;
    bool declined = false;
    outcome.failure = Caught([&] {
        RunOnVolume(engine, {request.path, request.range, request.dryRun, false, request.ask, request.taken}, taking,
                    [&](const VolumeHandle& handle) {
                        UndoOptions options;
                        options.dryRun = request.dryRun;
                        options.confirm = Watched(request.confirm, declined);
                        options.summary = &outcome.summary;
                        engine.Undo(handle, request.sink, options);
                    });
    });
    MarkDeclined(outcome.failure, declined);
    return outcome;
}

UndoSessionOutcome CVolumeOperations::DropUndo(const UndoSessionRequest& request)
{
    UndoSessionOutcome outcome;
    SessionOutcome taking;
    outcome.failure = Caught([&] {
        RunOnVolume(engine, {request.path, request.range, false, false, request.ask, request.taken}, taking,
                    [&](const VolumeHandle& handle) { outcome.droppedBytes = engine.DropUndo(handle); });
    });
    return outcome;
}

SessionOutcome RunConversionSession(IConversionEngine& engine, const SessionRequest& request)
{
    return CVolumeOperations(engine).Convert(request);
}

UndoSessionOutcome RunUndoSession(IConversionEngine& engine, const UndoSessionRequest& request)
{
    CVolumeOperations operations(engine);
    return request.drop ? operations.DropUndo(request) : operations.Undo(request);
}
