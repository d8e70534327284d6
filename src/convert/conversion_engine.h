// The real engine on volumes, behind the face's IConversionEngine: what both directions share.
#pragma once

#include <optional>
#include <string>

#include "convert/face/engine.h"

// The engine on real volumes, whichever direction it converts: the checks, taking and releasing
// the volume, the read-only plan (a dry run of Convert) and the way back, which belongs to the
// volume. A direction supplies only its Convert.
class CVolumeEngineBase : public IConversionEngine {
public:
    bool HoldsRunningExecutable(const std::string& path) override;
    bool IsSystemVolume(const std::string& path) override;
    LockResult LockVolume(const std::string& path, const std::optional<VolumeRange>& range,
                          const LockQuestion& ask) override;
    LockResult OpenReadOnly(const std::string& path, const std::optional<VolumeRange>& range) override;
    ConversionSummary Plan(const std::string& path, IProgressInfor* sink) override;
    void Undo(const VolumeHandle& handle, IProgressInfor* sink, const UndoOptions& options) override;
    std::uint64_t DropUndo(const VolumeHandle& handle) override;
    void ReleaseVolume(VolumeHandle& handle) override;
};
