// The volumes a conversion must never touch: the one mounted at "/" and the one that holds
// the running executable.
#pragma once

#include <string>

// True when `path` is (or, for a whole disk, contains) the block device that "/" is mounted from.
bool IsSystemVolume(const std::string& path);

// True when the running executable lives on the file system of `path`: a block device
// holding /proc/self/exe, or an image file mounted somewhere that holds it.
bool HoldsRunningExecutable(const std::string& path);
