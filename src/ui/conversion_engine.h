// What the execution page's conversion thread calls: the real engine, or a double in tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "convert/driver.h"
#include "core/failure.h"
#include "core/progress.h"
#include "device/volume_device.h"

class IConversionEngine {
public:
    virtual bool HoldsRunningExecutable(const std::string& path) = 0;
    virtual bool IsSystemVolume(const std::string& path) = 0;
    // Exclusive use of the volume; `ask` is asked once when the volume is busy.
    virtual VolumeHandle LockVolume(const std::string& path, const LockQuestion& ask) = 0;
    // What converting the volume at `path` would do, from a run that plans and writes nothing
    // (the undo file's room among it). It takes the volume from no one: a mounted or busy
    // volume is not planned. Throws SimpleException when it cannot plan; `sink` may throw to
    // stop it early, and that failure comes out of here.
    virtual ConversionSummary Plan(const std::string& path, IProgressInfor* sink) = 0;
    // Converts the locked volume; throws SimpleException on refusal or failure. `keepUndo`
    // leaves the undo file (a volume that cannot keep one is refused before any write).
    // `confirm` sees what the conversion will do, before its first write; false cancels.
    // Returns what the run found (files whose data could not all be read among it).
    virtual ConversionSummary Convert(const VolumeHandle& handle, IProgressInfor* sink, bool keepUndo,
                                      const std::function<bool(const ConversionSummary&)>& confirm) = 0;
    virtual void ReleaseVolume(VolumeHandle& handle) = 0;
    virtual ~IConversionEngine() = default;
};

// The engine of src/convert on real volumes.
std::shared_ptr<IConversionEngine> MakeVolumeEngine();
