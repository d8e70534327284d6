/*
 * Converts between 100 ns UTC ticks and packed local DOS fields, going through time_t and the C
 * library's time zone rules both ways. The DOS time counts in 2-second steps, so `tenths` carries
 * the odd second together with the hundredths. Neither direction reports an error: input it cannot
 * convert gives a clamped or fallback value.
 */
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
    // Made signed before the subtraction, since times before 1970 come out negative.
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
    // At 13.57 seconds the time field holds 6 (12 seconds) and this byte 100 + 57 = 157.
    dos.tenths = static_cast<std::uint8_t>((second % 2) * 100 + centiseconds);
    return dos;
}

std::uint64_t DosDateTimeToFileTime(std::uint16_t date, std::uint16_t time, std::uint8_t tenths)
{
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    if (month < 1 || month > 12 || day < 1) {
        month = 1;
        day = 1;
        // Clears the year bits too, so the result is 1980-01-01 and not 1 January of another year.
        date = 0;
    }
    std::tm local {};
    local.tm_year = 80 + (date >> 9);
    local.tm_mon = month - 1;
    local.tm_mday = day;
    // Out-of-range fields (hour 31, second 62) roll over as mktime rolls them.
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 0x3F;
    local.tm_sec = (time & 0x1F) * 2;
    local.tm_isdst = -1;
    std::time_t seconds = std::mktime(&local);
    // A date from 1980 on cannot give -1 as a real time, so here it means failure and the fields
    // are read as UTC.
    if (seconds == static_cast<std::time_t>(-1))
        seconds = timegm(&local);
    const std::uint8_t extra = tenths > 199 ? 0 : tenths;
    const std::int64_t sinceStart = static_cast<std::int64_t>(seconds) + kEpochDifference;
    return static_cast<std::uint64_t>(sinceStart < 0 ? 0 : sinceStart) * kTicksPerSecond + std::uint64_t {extra} * kTicksPerTenMs;
}
