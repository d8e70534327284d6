#include "convert/conversion_engine.h"

#include <cstring>

#include "core/failure.h"
#include "platform/system_volume.h"

namespace {

// Releases the volume of a plan however the plan ends.
class HeldVolume {
public:
    explicit HeldVolume(VolumeHandle handle_) : handle(handle_) {}
    ~HeldVolume() { ::ReleaseVolume(handle); }
    HeldVolume(const HeldVolume&) = delete;
    HeldVolume& operator=(const HeldVolume&) = delete;
    VolumeHandle handle;
};

class CVolumeEngine final : public IConversionEngine {
public:
    bool HoldsRunningExecutable(const std::string& path) override { return ::HoldsRunningExecutable(path); }
    bool IsSystemVolume(const std::string& path) override { return ::IsSystemVolume(path); }
    LockResult LockVolume(const std::string& path, const std::optional<VolumeRange>& range,
                          const LockQuestion& ask) override
    {
        return TryLockVolume(path, range, VolumeAccess::kReadWrite, ask);
    }
    LockResult OpenReadOnly(const std::string& path, const std::optional<VolumeRange>& range) override
    {
        return OpenVolumeReadOnly(path, range);
    }
    ConversionSummary Plan(const std::string& path, IProgressInfor* sink) override
    {
        LockResult lock = OpenVolumeReadOnly(path, std::nullopt);
        if (!lock.handle.IsOpen()) {
            const bool busy = lock.failure != LockFailure::kOpenFailed;
            throw PlanNotRun(busy ? "the volume is in use (mounted, or held by a program)" : std::strerror(lock.error));
        }
        HeldVolume held(lock.handle);
        ConversionOptions options;
        options.dryRun = true;
        return Convert(held.handle, sink, options);
    }
    ConversionSummary Convert(const VolumeHandle& handle, IProgressInfor* sink, ConversionOptions options) override
    {
        ConversionSummary summary;
        options.summary = &summary;
        ConvertNtfsToFat32(handle, sink, options);
        return summary;
    }
    void Undo(const VolumeHandle& handle, IProgressInfor* sink, const UndoOptions& options) override
    {
        UndoConversion(handle, sink, options);
    }
    std::uint64_t DropUndo(const VolumeHandle& handle) override
    {
        CVolumeDevice device(handle);
        return DropUndoFile(device);
    }
    void ReleaseVolume(VolumeHandle& handle) override { ::ReleaseVolume(handle); }
};

}  // namespace

std::shared_ptr<IConversionEngine> MakeVolumeEngine()
{
    return std::make_shared<CVolumeEngine>();
}
