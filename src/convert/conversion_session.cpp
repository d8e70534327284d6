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

void Run(IConversionEngine& engine, const SessionRequest& request, SessionOutcome& outcome)
{
    // A run that writes nothing does not disturb the program running from the volume.
    if (!request.dryRun && engine.HoldsRunningExecutable(request.path))
        ThrowFailure(SelfText(request.path));
    // The front ends never offer it; refuse it here too rather than trust every caller.
    if (engine.IsSystemVolume(request.path))
        ThrowFailure(SystemVolumeText(request.path));
    // A partition whose entry overlaps another (or leaves the disk) has no size to trust.
    if (!request.range) {
        const CheckedPartition partition = CheckPartitionDevice(request.path);
        if (partition.fault != PartitionFault::kNone)
            ThrowFailure(PartitionFaultText(request.path, partition.number, partition));
    }
    LockResult lock = request.dryRun ? engine.OpenReadOnly(request.path, request.range)
                                     : engine.LockVolume(request.path, request.range, request.ask);
    if (!lock.handle.IsOpen()) {
        // A volume not given without a reason was still not given: the front end must see a lock failure.
        outcome.lockFailure = lock.failure == LockFailure::kNone ? LockFailure::kBusy : lock.failure;
        outcome.lockError = lock.error;
        ThrowFailure(OpenFailedText(request.path));
    }
    TakenVolume taken(engine, std::move(lock.handle));
    if (request.taken)
        request.taken();
    ConversionOptions options;
    options.dryRun = request.dryRun;
    options.keepUndo = request.keepUndo;
    options.confirm = request.confirm;
    outcome.summary = engine.Convert(taken.handle, request.sink, options);
}

}  // namespace

SessionOutcome RunConversionSession(IConversionEngine& engine, const SessionRequest& request)
{
    SessionOutcome outcome;
    try {
        Run(engine, request, outcome);
    } catch (const SimpleException& e) {
        outcome.failure = e;
    } catch (const std::bad_alloc&) {
        outcome.failure.emplace("Out of memory. Please increase the RAM of your computer and try again.");
    } catch (const std::exception& e) {
        outcome.failure.emplace(std::string(e.what()).substr(0, kMaxErrorText));
    } catch (...) {
        outcome.failure.emplace("The conversion stopped on an unexpected error.");
    }
    return outcome;
}
