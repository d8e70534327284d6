// What the face's operations call underneath: the real engine on volumes, or a double in
// tests. The checks, taking and releasing the volume, and the work of each direction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "convert/face/summaries.h"
#include "core/failure.h"
#include "core/progress.h"
#include "device/volume_device.h"
#include "platform/volume.h"

// What Plan throws when it could not read the volume at all (mounted, busy, would not open):
// no refusal of the volume, only no plan yet; the conversion itself takes the volume and says
// what stops it.
class PlanNotRun : public SimpleException {
public:
    using SimpleException::SimpleException;
};

class IConversionEngine {
public:
    virtual bool HoldsRunningExecutable(const std::string& path) = 0;
    virtual bool IsSystemVolume(const std::string& path) = 0;
    // Exclusive use of the volume (of its partition `range` when set), for writing; `ask` is
    // asked once when the volume is busy. The reason comes back with a volume not taken.
    virtual LockResult LockVolume(const std::string& path, const std::optional<VolumeRange>& range,
                                  const LockQuestion& ask) = 0;
    // The volume for a run that writes nothing: read-only, one attempt, nothing asked.
    virtual LockResult OpenReadOnly(const std::string& path, const std::optional<VolumeRange>& range) = 0;
    // What converting the volume at `path` would do, from a run that plans and writes nothing
    // (the undo file's room among it). It takes the volume from no one: a mounted or busy
    // volume is not planned (PlanNotRun). Throws SimpleException when the volume would be
    // refused; `sink` may throw to stop it early, and that failure comes out of here.
    virtual ConversionSummary Plan(const std::string& path, IProgressInfor* sink) = 0;
    // Converts (or, with `options.dryRun`, plans) the taken volume; throws SimpleException on
    // refusal or failure. `options.confirm` sees what the conversion will do, before its first
    // write; false cancels. `options.summary` is the engine's own: what the run found is
    // returned (files whose data could not all be read among it).
    virtual ConversionSummary Convert(const VolumeHandle& handle, IProgressInfor* sink, ConversionOptions options) = 0;
    // The way back, on a taken FAT32 volume that carries its undo file: turns it back into the
    // NTFS volume it was, or drops the undo file (returning the bytes given back to FAT32).
    // Both throw SimpleException when they refuse or fail.
    virtual void Undo(const VolumeHandle& handle, IProgressInfor* sink, const UndoOptions& options) = 0;
    virtual std::uint64_t DropUndo(const VolumeHandle& handle) = 0;
    virtual void ReleaseVolume(VolumeHandle& handle) = 0;
    virtual ~IConversionEngine() = default;
};

// The engines on real volumes: NTFS to FAT32, and FAT to NTFS (the same checks, locking and
// release, with the conversion to NTFS as its Convert).
std::shared_ptr<IConversionEngine> MakeVolumeEngine();
std::shared_ptr<IConversionEngine> MakeToNtfsEngine();
