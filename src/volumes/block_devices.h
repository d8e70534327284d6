// Which entries of /sys/class/block can hold a volume of their own.
#pragma once

#include <string>
#include <vector>

// Names (e.g. "sdb1", "loop0") of partitions, whole disks without partitions, and loop
// devices with a backing file and no partitions, in natural order (loop2 before loop10).
// Devices whose size is 0 (a removable drive without a medium, an unused loop device) are
// left out. `sysClassBlock` is normally /sys/class/block; tests give a tree of their own.
std::vector<std::string> ListBlockCandidates(const std::string& sysClassBlock);

// "loop2" < "loop10": digit runs compare by value.
bool NaturalLess(const std::string& a, const std::string& b);
