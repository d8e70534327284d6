// Where a volume really lies, whatever path named it: two loop devices over one image, a loop
// device and its image, a partition and its whole disk all name the same bytes, and only one
// run at a time may write them. The lock a run holds is taken there, on the byte range the
// volume spans, so that runs on two partitions of one disk still go side by side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/volume.h"

struct VolumePlace {
    // The file the lock is taken on: the image itself, the backing file of a loop device, or,
    // for a disk that is no loop device, a lock file of ours named by the disk's device number.
    std::string lockPath;
    bool lockFile = false;      // lockPath is our lock file, made when missing
    std::uint64_t offset = 0;   // the volume's first byte there
    std::uint64_t length = 0;   // its bytes; 0: to the end
};

// The place of the volume `path` names, `range` (a partition of it) within it when given.
// Nullopt when it cannot be told (the path is missing, sysfs does not answer, no place for a
// lock file): the run then goes by the locks on the path alone.
std::optional<VolumePlace> FindVolumePlace(const std::string& path, const std::optional<VolumeRange>& range);

// Takes the lock on the place of the volume: exclusive to write, shared to read, never waiting.
// Returns the descriptor that holds it (closing it lets go); -1 with errno EWOULDBLOCK when
// another run holds an overlapping range, -1 with another errno when no lock could be taken
// (the run goes on without it).
int TakeVolumePlaceLock(const std::string& path, const std::optional<VolumeRange>& range, VolumeAccess access);
