// What file system a volume holds, as libblkid recognises it.
#pragma once

#include <string>

struct ProbeResult {
    enum Status { kFound, kNothing, kNoMedium, kFailed } status = kFailed;
    std::string fileSystem;  // "NTFS", "FAT12", "FAT16", "FAT32", "exFAT"; empty for others
    std::string label;       // UTF-8 (a FAT label is decoded from code page 437)
    int error = 0;           // errno for kFailed
};

// Probes the superblock of a block device or image file. A file system other than the ones
// named above is kFound with an empty fileSystem.
ProbeResult ProbeVolume(const std::string& path);

// Our name for what libblkid reports as TYPE and VERSION; empty when we do not convert it.
std::string FileSystemName(const std::string& type, const std::string& version);
