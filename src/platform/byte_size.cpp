/*
 * Divides by 1024 until the value is below 1024 or the unit is TiB, so larger sizes stay in TiB.
 */
#include "platform/byte_size.h"

#include <cstdio>

std::string ByteSize(std::uint64_t bytes)
{
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char text[64];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
    return text;
}
