#include "convert/conversion_session.h"

#include <exception>
#include <new>

#include "device/partition_table.h"

namespace {

// Texts of other libraries' exceptions are cut at this many characters.
constexpr std::size_t kMaxErrorText = 260;

std::string SelfText(const std::string& path)
{
    return "The program self is running on the volume '" + path +
           "' which will be converted,\nplease put Quorvex installs to other volume and try again.";
}

std::string SystemVolumeText(const std::string& path)
{
    return "The volume '" + path + "' holds the running system; it is never converted.";
}

std::string OpenFailedText(const std::string& path)
{
    return "Opening the volume '" + path + "' is failed, \nplease try to close the programs that is running on this volume.";
}

// Gives the volume back however the session ends.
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

// The checks every run that writes makes, then the volume taken for `job`.
struct Taking {
    const std::string& path;
    const std::optional<VolumeRange>& range;
    bool dryRun;
    const LockQuestion& ask;
    const std::function<void()>& taken;
};

void RunOnVolume(IConversionEngine& engine, const Taking& how, SessionOutcome& outcome,
                 const std::function<void(const VolumeHandle&)>& job)
{
    // A run that writes nothing does not disturb the program running from the volume.
    if (!how.dryRun && engine.HoldsRunningExecutable(how.path))
        ThrowFailure(SelfText(how.path));
    // The front ends never offer it; refuse it here too rather than trust every caller.
    if (engine.IsSystemVolume(how.path))
        ThrowFailure(SystemVolumeText(how.path));
    // A partition whose entry overlaps another (or leaves the disk) has no size to trust.
    if (!how.range) {
        const CheckedPartition partition = CheckPartitionDevice(how.path);
        if (partition.fault != PartitionFault::kNone)
            ThrowFailure(PartitionFaultText(how.path, partition.number, partition));
    }
    LockResult lock = how.dryRun ? engine.OpenReadOnly(how.path, how.range) : engine.LockVolume(how.path, how.range, how.ask);
    if (!lock.handle.IsOpen()) {
        // A volume not given without a reason was still not given: the front end must see a lock failure.
        outcome.lockFailure = lock.failure == LockFailure::kNone ? LockFailure::kBusy : lock.failure;
        outcome.lockError = lock.error;
        ThrowFailure(OpenFailedText(how.path));
    }
    TakenVolume taken(engine, std::move(lock.handle));
    if (how.taken)
        how.taken();
    job(taken.handle);
}

void Run(IConversionEngine& engine, const SessionRequest& request, SessionOutcome& outcome)
{
    RunOnVolume(engine, {request.path, request.range, request.dryRun, request.ask, request.taken}, outcome,
                [&](const VolumeHandle& handle) {
                    ConversionOptions options;
                    options.dryRun = request.dryRun;
                    options.keepUndo = request.keepUndo;
                    options.journal = request.journal;
                    options.readBackFirst = request.readBackFirst;
                    options.confirm = request.confirm;
                    outcome.summary = engine.Convert(handle, request.sink, options);
                });
}

// Any failure as the value a front end shows.
template <class Job>
std::optional<SimpleException> Caught(Job&& job)
{
    try {
        job();
    } catch (const SimpleException& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return SimpleException("Out of memory. Please increase the RAM of your computer and try again.");
    } catch (const std::exception& e) {
        return SimpleException(std::string(e.what()).substr(0, kMaxErrorText));
    } catch (...) {
        return SimpleException("The conversion stopped on an unexpected error.");
    }
    return std::nullopt;
}

}  // namespace

SessionOutcome RunConversionSession(IConversionEngine& engine, const SessionRequest& request)
{
    SessionOutcome outcome;
    outcome.failure = Caught([&] { Run(engine, request, outcome); });
    return outcome;
}

UndoSessionOutcome RunUndoSession(IConversionEngine& engine, const UndoSessionRequest& request)
{
    UndoSessionOutcome outcome;
    SessionOutcome taking;
    const std::optional<VolumeRange> wholeVolume;
    outcome.failure = Caught([&] {
        RunOnVolume(engine, {request.path, wholeVolume, false, request.ask, request.taken}, taking,
                    [&](const VolumeHandle& handle) {
                        if (request.drop) {
                            outcome.droppedBytes = engine.DropUndo(handle);
                            return;
                        }
                        UndoOptions options;
                        options.confirm = request.confirm;
                        options.summary = &outcome.summary;
                        engine.Undo(handle, request.sink, options);
                    });
    });
    return outcome;
}
