#include "convert/names/dos_time.h"

#include "platform/civil_time.h"
#include "platform/local_time.h"

namespace fat_time {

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
    const std::int64_t seconds = static_cast<std::int64_t>(fileTime / kTicksPerSecond) - kEpochDifference;
    // Should the zone fail to convert, the UTC time stands, as it would on the source system.
    const CivilTime local = CivilFromSeconds(UtcToLocalSeconds(seconds).value_or(seconds));

    if (local.year < 1980)
        return kEarliest;
    if (local.year > 2107)
        return kLatest;
    auto centiseconds = static_cast<unsigned>(fileTime % kTicksPerSecond / kTicksPerTenMs);
    DosDateTime dos;
    dos.date = static_cast<std::uint16_t>((local.year - 1980) << 9 | local.month << 5 | local.day);
    dos.time = static_cast<std::uint16_t>(local.hour << 11 | local.minute << 5 | local.second / 2);
    dos.tenths = static_cast<std::uint8_t>((local.second % 2) * 100 + centiseconds);
    return dos;
}

std::uint64_t DosDateTimeToFileTime(std::uint16_t date, std::uint16_t time, std::uint8_t tenths)
{
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    if (month < 1 || month > 12 || day < 1) {
        month = 1;
        day = 1;
        date = 0;
    }
    CivilTime local;
    local.year = 1980 + (date >> 9);
    local.month = month;
    local.day = day;
    // Out-of-range fields (hour 31, second 62, February 31) roll over into the next ones.
    local.hour = time >> 11;
    local.minute = (time >> 5) & 0x3F;
    local.second = (time & 0x1F) * 2;
    const std::int64_t wallClock = SecondsFromCivil(local);
    // A zone that cannot convert it leaves the time as UTC.
    const std::int64_t seconds = LocalToUtcSeconds(wallClock).value_or(wallClock);
    const std::uint8_t extra = tenths > 199 ? 0 : tenths;
    const std::int64_t sinceStart = seconds + kEpochDifference;
    return static_cast<std::uint64_t>(sinceStart < 0 ? 0 : sinceStart) * kTicksPerSecond + std::uint64_t {extra} * kTicksPerTenMs;
}

}  // namespace fat_time
