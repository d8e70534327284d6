// Whether a volume carries the ready mark of a conversion to FAT32 that was cut off in its last
// step, for the volume lists: such a volume may show as FAT32 already, but only finishing that
// conversion (quorvex-cli convert) makes it one.
#pragma once

#include <string>

// Reads the volume at `path` through a descriptor of its own that only reads, taking no lock.
// False when it holds no mark, or cannot be read.
bool VolumeAwaitsFinish(const std::string& path);
