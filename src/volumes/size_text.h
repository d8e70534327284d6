// The size and file-system texts of the volume list and the execution page.
#pragma once

#include <cstdint>
#include <string>

// "0.000 B", "999.0 B", "1000 B", "1.500 KB", "5.000 GB": three significant places at most
// below 1000 of a unit, units up to TB (larger sizes stay in TB).
std::string FormatSize(std::uint64_t bytes);

// 1 "NTFS", 2 "FAT12", 3 "FAT16", 4 "FAT32"; empty for anything else.
std::string FsTypeName(int type);
