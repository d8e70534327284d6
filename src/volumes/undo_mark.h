// Whether a FAT32 volume can still be turned back into the NTFS volume it was converted from,
// for the marks of the volume lists.
#pragma once

#include <string>

// Reads the volume at `path` through a descriptor of its own that only reads, so that a look
// from the list never takes write access or a lock from anyone. False when it cannot be read.
bool FatVolumeCarriesUndo(const std::string& path);
