#include "platform/volume_place.h"

#include <cerrno>

// Windows names one volume by many paths too (a letter, \\.\X:, a mount point), but there a
// run's mark is named after the volume's GUID when the volume is opened (volume.cpp), which
// keeps a second name of the same volume out; this place lock has nothing to add.

std::optional<VolumePlace> FindVolumePlace(const std::string&, const std::optional<VolumeRange>&)
{
    return std::nullopt;
}

int TakeVolumePlaceLock(const std::string&, const std::optional<VolumeRange>&, VolumeAccess)
{
    errno = ENOENT;
    return -1;
}
