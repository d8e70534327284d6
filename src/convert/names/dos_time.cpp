#include "convert/names/dos_time.h"

#include <ctime>

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kTicksPerTenMs = 100'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11'644'473'600;

constexpr DosDateTime kEarliest {(0 << 9) | (1 << 5) | 1, 0, 0};
constexpr DosDateTime kLatest {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, 199};

}  // namespace

DosDateTime FileTimeToDosDateTime(std::uint64_t fileTime)
{
    auto seconds = static_cast<std::time_t>(
        static_cast<std::int64_t>(fileTime / kTicksPerSecond) - kEpochDifference);
    std::tm local {};
    // Should the zone fail to convert, the UTC time stands, as it would on the source system.
    if (!localtime_r(&seconds, &local) && !gmtime_r(&seconds, &local))
        return kEarliest;

    int year = local.tm_year + 1900;
    if (year < 1980)
        return kEarliest;
    if (year > 2107)
        return kLatest;
    int second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second keeps its minute
    auto centiseconds = static_cast<unsigned>(fileTime % kTicksPerSecond / kTicksPerTenMs);
    DosDateTime dos;
    dos.date = static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    dos.time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | second / 2);
    dos.tenths = static_cast<std::uint8_t>((second % 2) * 100 + centiseconds);
    return dos;
}
