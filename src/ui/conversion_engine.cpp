#include "ui/conversion_engine.h"

#include "convert/driver.h"
#include "platform/system_volume.h"

namespace {

class CVolumeEngine : public IConversionEngine {
public:
    bool HoldsRunningExecutable(const std::string& path) override { return ::HoldsRunningExecutable(path); }
    bool IsSystemVolume(const std::string& path) override { return ::IsSystemVolume(path); }
    VolumeHandle LockVolume(const std::string& path, const LockQuestion& ask) override
    {
        return ::LockVolume(path, std::nullopt, ask);
    }
    ConversionSummary Convert(const VolumeHandle& handle, IProgressInfor* sink,
                              const std::function<bool(const ConversionSummary&)>& confirm) override
    {
        ConversionSummary summary;
        ConversionOptions options;
        options.confirm = confirm;
        options.summary = &summary;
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
