/*
 * Adds the zone's offset at the instant to get local time, and lets mktime find the instant for
 * the way back.
 */
#include "platform/local_time.h"

#include <ctime>

#include "platform/civil_time.h"

// The C library's zone rules (TZ, or /etc/localtime).

std::optional<std::int64_t> UtcToLocalSeconds(std::int64_t utcSeconds)
{
    const auto t = static_cast<std::time_t>(utcSeconds);
    std::tm local {};
    // A time_t narrower than 64 bits could cut the value, so the round trip is compared before
    // converting.
    if (static_cast<std::int64_t>(t) != utcSeconds || !::localtime_r(&t, &local))
        return std::nullopt;
    return utcSeconds + local.tm_gmtoff;
}

std::optional<std::int64_t> LocalToUtcSeconds(std::int64_t localSeconds)
{
    const CivilTime civil = CivilFromSeconds(localSeconds);
    std::tm local {};
    local.tm_year = static_cast<int>(civil.year - 1900);
    // A year that does not survive the narrowing to int would make mktime convert a different
    // date.
    if (local.tm_year + std::int64_t {1900} != civil.year)
        return std::nullopt;
    local.tm_mon = civil.month - 1;
    local.tm_mday = civil.day;
    local.tm_hour = civil.hour;
    local.tm_min = civil.minute;
    local.tm_sec = civil.second;
    local.tm_isdst = -1;  // summer time or not, as the zone has it on that day
    const std::time_t utc = std::mktime(&local);
    if (utc == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<std::int64_t>(utc);
}
