/*
 * Connects the engine interface to the functions that do the work on a volume. Most calls pass
 * straight through; planning is put together here from a read-only open, a dry run of the virtual
 * Convert and a guaranteed release. Convert and Undo work on a handle the caller already holds and
 * leave it open.
 */
#include "convert/conversion_engine.h"

#include <cstring>
#include <memory>

#include "convert/driver.h"
#include "convert/undo/undo.h"
#include "core/failure.h"
#include "device/volume_device.h"
#include "platform/system_volume.h"

namespace {

// Releases the volume of a plan however the plan ends.
class HeldVolume {
public:
    explicit HeldVolume(VolumeHandle handle_) : handle(handle_) {}
    ~HeldVolume() { ::ReleaseVolume(handle); }
    // A copy would release the same volume a second time.
    HeldVolume(const HeldVolume&) = delete;
    HeldVolume& operator=(const HeldVolume&) = delete;
    VolumeHandle handle;
};

class CVolumeEngine final : public CVolumeEngineBase {
public:
    ConversionSummary Convert(const VolumeHandle& handle, IProgressInfor* sink, ConversionOptions options) override
    {
        ConversionSummary summary;
        // The summary is filled through this pointer, replacing one the caller set. It is
        // therefore returned even when the run ends at the gate, as a dry run does.
        options.summary = &summary;
        ConvertNtfsToFat32(handle, sink, options);
        return summary;
    }
};

}  // namespace

bool CVolumeEngineBase::HoldsRunningExecutable(const std::string& path)
{
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::HoldsRunningExecutable(path);
}

bool CVolumeEngineBase::IsSystemVolume(const std::string& path)
{
    return ::IsSystemVolume(path);
}

LockResult CVolumeEngineBase::LockVolume(const std::string& path, const std::optional<VolumeRange>& range,
                                         const LockQuestion& ask)
{
    return TryLockVolume(path, range, VolumeAccess::kReadWrite, ask);
}

LockResult CVolumeEngineBase::OpenReadOnly(const std::string& path, const std::optional<VolumeRange>& range)
{
    return OpenVolumeReadOnly(path, range);
}

ConversionSummary CVolumeEngineBase::Plan(const std::string& path, IProgressInfor* sink)
{
    LockResult lock = OpenVolumeReadOnly(path, std::nullopt);
    if (!lock.handle.IsOpen()) {
        // Every failure but kOpenFailed is reported as a busy volume; only kOpenFailed shows the
        // system's error text.
        const bool busy = lock.failure != LockFailure::kOpenFailed;
        throw PlanNotRun(busy ? "the volume is in use (mounted, or held by a program)" : std::strerror(lock.error),
                         busy ? FailureCause::kVolumeBusy : FailureCause::kVolumeOpenFailed, lock.error);
    }
    // Built only after the open succeeded, so a closed handle is never released; from here a throw
    // from Convert releases the volume too.
    HeldVolume held(lock.handle);
    ConversionOptions options;
    options.dryRun = true;
    return Convert(held.handle, sink, options);
}

void CVolumeEngineBase::Undo(const VolumeHandle& handle, IProgressInfor* sink, const UndoOptions& options)
{
    UndoConversion(handle, sink, options);
}

std::uint64_t CVolumeEngineBase::DropUndo(const VolumeHandle& handle)
{
    CVolumeDevice device(handle);
    return DropUndoFile(device);
}

void CVolumeEngineBase::ReleaseVolume(VolumeHandle& handle)
{
    ::ReleaseVolume(handle);
}

std::shared_ptr<IConversionEngine> MakeVolumeEngine()
{
    return std::make_shared<CVolumeEngine>();
}
