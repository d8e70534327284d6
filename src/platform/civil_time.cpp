/*
 * Converts between seconds and calendar fields by counting days in 400-year eras of 146097 days
 * that start on March 1. Both directions use the same 719468-day distance from 0000-03-01 to
 * 1970-01-01, so it must change in both or neither.
 */
#include "platform/civil_time.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds down where C++ division truncates: second -1 falls on day -1 with 86399 seconds into it,
// not on day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 to the first of `month` (1 to 12) of `year`. Years are counted from
// March, so that the leap day falls at the end of one.
std::int64_t DaysFromMonthStart(std::int64_t year, int month)
{
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = FloorDiv(y, 400);
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
    // Days before the month, counted from March: 0 for March, 31 for April, 61 for May, 337 for
    // February.
    const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

CivilTime CivilFromSeconds(std::int64_t seconds)
{
    const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
    const std::int64_t inDay = seconds - days * kSecondsPerDay;
    const std::int64_t shifted = days + 719468;  // from 0000-03-01
    const std::int64_t era = FloorDiv(shifted, 146097);
    const std::int64_t dayOfEra = shifted - era * 146097;
    // Takes out the leap days before dividing; without the last term the era's final day, 146096,
    // would give year 400, not 399.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    CivilTime t;
    t.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    t.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<int>(inDay / 3600);
    t.minute = static_cast<int>(inDay / 60 % 60);
    t.second = static_cast<int>(inDay % 60);
    return t;
}

std::int64_t SecondsFromCivil(const CivilTime& time)
{
    const std::int64_t monthIndex = time.month - 1;
    // Month 0 becomes December of the year before. Day and time need no such step, as they are
    // simply added.
    const std::int64_t year = time.year + FloorDiv(monthIndex, 12);
    const auto month = static_cast<int>(monthIndex - FloorDiv(monthIndex, 12) * 12 + 1);
    const std::int64_t days = DaysFromMonthStart(year, month) + time.day - 1;
    return days * kSecondsPerDay + std::int64_t {time.hour} * 3600 + std::int64_t {time.minute} * 60 + time.second;
}
