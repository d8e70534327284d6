/*
 * Adapts the volume and NTFS-to-FAT32 conversion functions to the interface the execution page's
 * threads call. Plan opens the volume read-only and releases it itself. Convert works on a handle
 * its caller got from LockVolume and must give back through ReleaseVolume. Both hand the converter
 * a pointer to a local summary and return it once the run ends.
 */
#include "ui/conversion_engine.h"

#include <cstring>

#include "convert/driver.h"
#include "platform/system_volume.h"

namespace {

// Releases the volume of a plan however the plan ends.
class HeldVolume {
public:
    explicit HeldVolume(VolumeHandle handle) : handle(handle) {}
    ~HeldVolume() { ::ReleaseVolume(handle); }
    HeldVolume(const HeldVolume&) = delete;
    HeldVolume& operator=(const HeldVolume&) = delete;
    VolumeHandle handle;
};

class CVolumeEngine : public IConversionEngine {
public:
    // The :: matters here and in the calls below: without it the name finds the member itself.
    bool HoldsRunningExecutable(const std::string& path) override { return ::HoldsRunningExecutable(path); }
    bool IsSystemVolume(const std::string& path) override { return ::IsSystemVolume(path); }
    VolumeHandle LockVolume(const std::string& path, const LockQuestion& ask) override
    {
        return ::LockVolume(path, std::nullopt, ask);
    }
    ConversionSummary Plan(const std::string& path, IProgressInfor* sink) override
    {
        LockResult lock = OpenVolumeReadOnly(path, std::nullopt);
        if (!lock.handle.IsOpen()) {
            // Only a failed open has a system error worth showing; other failures are reported as
            // a volume in use.
            const bool busy = lock.failure != LockFailure::kOpenFailed;
            ThrowFailure(busy ? "the volume is in use (mounted, or held by a program)" : std::strerror(lock.error));
        }
        // Built only after the handle proved open; from here a throw by the converter or by `sink`
        // still releases the volume.
        HeldVolume held(lock.handle);
        ConversionSummary summary;
        ConversionOptions options;
        options.dryRun = true;
        options.summary = &summary;
        ConvertNtfsToFat32(held.handle, sink, options);
        return summary;
    }
    ConversionSummary Convert(const VolumeHandle& handle, IProgressInfor* sink, bool keepUndo,
                              const std::function<bool(const ConversionSummary&)>& confirm) override
    {
        ConversionSummary summary;
        ConversionOptions options;
        options.confirm = confirm;
        options.summary = &summary;
        options.keepUndo = keepUndo;
        // The handle stays locked on return and on a throw alike.
        ConvertNtfsToFat32(handle, sink, options);
        return summary;
    }
    void ReleaseVolume(VolumeHandle& handle) override { ::ReleaseVolume(handle); }
};

}  // namespace

std::shared_ptr<IConversionEngine> MakeVolumeEngine()
{
    return std::make_shared<CVolumeEngine>();
}
