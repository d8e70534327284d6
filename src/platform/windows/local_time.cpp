/*
 * Converts seconds since 1970 between UTC and local time by way of ticks since 1601. Both
 * conversions run SystemTimeAt, one zone call and SecondsOf, and a failure at any step comes out
 * as an empty result.
 */
#include "platform/local_time.h"

#include <windows.h>

#include <limits>

// The system's own zone rules, as the date in question has them (summer time or not on that
// day), through FILETIME and SYSTEMTIME: FILETIME counts 100 ns ticks from 1601.

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kEpochDelta = 11644473600;  // seconds from 1601 to 1970

std::optional<SYSTEMTIME> SystemTimeAt(std::int64_t seconds)
{
    // Checked before the arithmetic, so neither the sum nor the product can overflow: -11644473600
    // gives tick 0, and 910692730085 is the last second let through.
    if (seconds < -kEpochDelta || seconds > std::numeric_limits<std::int64_t>::max() / kTicksPerSecond - kEpochDelta)
        return std::nullopt;
    const auto ticks = static_cast<std::uint64_t>((seconds + kEpochDelta) * kTicksPerSecond);
    FILETIME file {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME system {};
    if (!FileTimeToSystemTime(&file, &system))
        return std::nullopt;
    return system;
}

std::optional<std::int64_t> SecondsOf(const SYSTEMTIME& system)
{
    FILETIME file {};
    if (!SystemTimeToFileTime(&system, &file))
        return std::nullopt;
    const std::uint64_t ticks = (std::uint64_t {file.dwHighDateTime} << 32) | file.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochDelta;
}

}  // namespace

std::optional<std::int64_t> UtcToLocalSeconds(std::int64_t utcSeconds)
{
    const std::optional<SYSTEMTIME> utc = SystemTimeAt(utcSeconds);
    SYSTEMTIME local {};
    if (!utc || !SystemTimeToTzSpecificLocalTime(nullptr, &*utc, &local))
        return std::nullopt;
    // The local clock reading is counted as if it were UTC: in a zone one hour ahead, 0 becomes
    // 3600.
    return SecondsOf(local);
}

std::optional<std::int64_t> LocalToUtcSeconds(std::int64_t localSeconds)
{
    const std::optional<SYSTEMTIME> local = SystemTimeAt(localSeconds);
    SYSTEMTIME utc {};
    if (!local || !TzSpecificLocalTimeToSystemTime(nullptr, &*local, &utc))
        return std::nullopt;
    return SecondsOf(utc);
}
