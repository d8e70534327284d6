// The calendar arithmetic against glibc's gmtime_r and timegm, which it replaces for the
// local times of FAT entries.
#include <ctime>

#include <gtest/gtest.h>

#include <random>

#include "platform/civil_time.h"

#ifdef __GLIBC__

namespace {

TEST(CivilTime, AgreesWithGlibcOverFatsYearsAndBeyond)
{
    std::mt19937_64 random(7);
    // Every day from 1601 (FILETIME's start) to 2200, at a random second, and random instants up
    // to the last FILETIME (year 60056).
    std::vector<std::int64_t> instants;
    for (std::int64_t day = -134774; day < 84006; ++day)
        instants.push_back(day * 86400 + static_cast<std::int64_t>(random() % 86400));
    for (int i = 0; i < 20000; ++i)
        instants.push_back(static_cast<std::int64_t>(random() % 1'844'674'407'370ULL) - 11'644'473'600);
    for (const std::int64_t seconds : instants) {
        const auto t = static_cast<std::time_t>(seconds);
        std::tm utc {};
        ASSERT_TRUE(::gmtime_r(&t, &utc));
        const CivilTime civil = CivilFromSeconds(seconds);
        ASSERT_EQ(civil.year, utc.tm_year + 1900LL) << seconds;
        ASSERT_EQ(civil.month, utc.tm_mon + 1) << seconds;
        ASSERT_EQ(civil.day, utc.tm_mday) << seconds;
        ASSERT_EQ(civil.hour, utc.tm_hour) << seconds;
        ASSERT_EQ(civil.minute, utc.tm_min) << seconds;
        ASSERT_EQ(civil.second, utc.tm_sec) << seconds;
        ASSERT_EQ(SecondsFromCivil(civil), seconds);
    }
}

TEST(CivilTime, RollsOverAsTimegmDoes)
{
    // The fields a damaged FAT entry can hold: month 0 to 15, day 0 to 31, hour to 31, minute
    // to 63, second to 62.
    for (int month = 0; month < 16; ++month) {
        for (const int day : {0, 1, 28, 29, 30, 31}) {
            for (const int hour : {0, 23, 24, 31}) {
                for (const int minute : {0, 59, 63}) {
                    for (const int second : {0, 58, 60, 62}) {
                        CivilTime c;
                        c.year = 2024;
                        c.month = month;
                        c.day = day;
                        c.hour = hour;
                        c.minute = minute;
                        c.second = second;
                        std::tm tm {};
                        tm.tm_year = 2024 - 1900;
                        tm.tm_mon = month - 1;
                        tm.tm_mday = day;
                        tm.tm_hour = hour;
                        tm.tm_min = minute;
                        tm.tm_sec = second;
                        ASSERT_EQ(SecondsFromCivil(c), static_cast<std::int64_t>(::timegm(&tm)))
                            << month << "-" << day << " " << hour << ":" << minute << ":" << second;
                    }
                }
            }
        }
    }
}

}  // namespace

#endif
