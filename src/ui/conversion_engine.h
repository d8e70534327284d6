// What the execution page's conversion thread calls: the real engine, or a double in tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "convert/driver.h"
#include "convert/progress.h"
#include "device/volume_device.h"

class IConversionEngine {
public:
    virtual bool HoldsRunningExecutable(const std::string& path) = 0;
    virtual bool IsSystemVolume(const std::string& path) = 0;
    // Exclusive use of the volume; `ask` is asked once when the volume is busy.
    virtual VolumeHandle LockVolume(const std::string& path, const LockQuestion& ask) = 0;
    // Converts the locked volume; throws SimpleException on refusal or failure. `confirm` sees
    // what the conversion will do, before its first write; false cancels. Returns what the run
    // found (files whose data could not all be read among it).
    virtual ConversionSummary Convert(const VolumeHandle& handle, IProgressInfor* sink,
                         const std::function<bool(const ConversionSummary&)>& confirm) = 0;
    virtual void ReleaseVolume(VolumeHandle& handle) = 0;
    virtual ~IConversionEngine() = default;
};

// The engine of src/convert on real volumes.
std::shared_ptr<IConversionEngine> MakeVolumeEngine();
