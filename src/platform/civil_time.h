// Calendar dates and times of a count of seconds from 1970-01-01 00:00:00 (proleptic
// Gregorian, no leap seconds), by arithmetic alone: no time zone, no C library.
#pragma once

#include <cstdint>

struct CivilTime {
    std::int64_t year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

CivilTime CivilFromSeconds(std::int64_t seconds);

// The other way. Fields out of their range roll over into the next larger ones (hour 31 is
// 07:00 the next day, day 0 the last of the month before), as mktime rolls them.
std::int64_t SecondsFromCivil(const CivilTime& time);
