/*
 * Formats byte counts and numeric file-system codes as display text; neither function keeps state.
 */
#include "volumes/size_text.h"

#include <cstdio>

std::string FormatSize(std::uint64_t bytes)
{
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double x = static_cast<double>(bytes);
    int unit = 0;
    while (x >= 1024 && unit < 4) {
        x /= 1024;
        ++unit;
    }
    // Precision follows the scaled value: 123456 bytes become 120.5625, so "%.1f " applies and the
    // text is "120.6 KB".
    const char* format = x < 10 ? "%.3f " : x < 100 ? "%.2f " : x < 1000 ? "%.1f " : "%.0f ";
    char text[128];
    std::snprintf(text, sizeof text, format, x);
    return std::string(text) + units[unit];
}

std::string FsTypeName(int type)
{
    switch (type) {
    case 1: return "NTFS";
    case 2: return "FAT12";
    case 3: return "FAT16";
    case 4: return "FAT32";
    default: return "";
    }
}
