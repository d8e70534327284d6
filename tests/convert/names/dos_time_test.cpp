/*
 * Checks the conversion between FILETIME and the FAT date, time and tenths fields in both
 * directions, in UTC and in Berlin time. Expected FILETIMEs are built from UTC calendar times, so
 * they do not depend on the zone under test. The zone is process-wide state: each test sets it
 * before converting, and the fixture puts the earlier value back afterwards.
 */
#include "convert/names/dos_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// FILETIME of a UTC calendar time, through glibc's timegm.
std::uint64_t FileTime(int year, int month, int day, int hour, int minute, int second,
                       int milliseconds = 0)
{
    std::tm utc {};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    std::int64_t unixSeconds = timegm(&utc);
    // FILETIME counts 100 ns steps from 1601, so the Unix seconds are shifted to that epoch while
    // still signed, then scaled. A millisecond is 10000 steps.
    return static_cast<std::uint64_t>(unixSeconds + 11644473600) * 10000000 +
           static_cast<std::uint64_t>(milliseconds) * 10000;
}

struct Case {
    const char* what;
    std::uint64_t fileTime;
    std::uint16_t date, time;
    // Counts 10 ms units, 0 to 199, because the time field holds only even seconds.
    std::uint8_t tenths;
};

class DosTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied because a later setenv may invalidate the pointer getenv returned.
        if (const char* tz = std::getenv("TZ"))
            saved = tz;
    }
    void TearDown() override
    {
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void UseZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        // localtime_r need not look at TZ again by itself, so the change is made effective here.
        tzset();
    }
    static void Check(const Case& c)
    {
        fat_time::DosDateTime dos = fat_time::FileTimeToDosDateTime(c.fileTime);
        EXPECT_EQ(dos.date, c.date) << c.what;
        EXPECT_EQ(dos.time, c.time) << c.what;
        EXPECT_EQ(dos.tenths, c.tenths) << c.what;
    }

    // Empty when TZ was not set at all, which differs from TZ set to an empty text; TearDown then
    // removes the variable.
    std::optional<std::string> saved;
};

TEST_F(DosTime, PacksUtcAndTruncatesToTwoSeconds)
{
    UseZone("UTC");
    // Leap day: the date is 44 << 9 | 2 << 5 | 29 = 0x585D, the time 13 << 11 | 45 << 5 | 15 =
    // 0x6DAF. The odd second gives 100 and 789 ms gives 78, cut not rounded, hence 178.
    const Case cases[] = {
        {"first DOS second", FileTime(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000, 0},
        {"leap day, odd second", FileTime(2024, 2, 29, 13, 45, 31, 789), 0x585D, 0x6DAF, 178},
        {"odd second just before the next step", FileTime(2000, 6, 15, 12, 0, 1, 999), 0x28CF,
         0x6000, 199},
        {"last DOS second", FileTime(2107, 12, 31, 23, 59, 59), 0xFF9F, 0xBF7D, 100},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST_F(DosTime, ClampsWhatDosCannotHold)
{
    UseZone("UTC");
    // Too early gives the first DOS moment with tenths 0, too late the last one with tenths 199,
    // which is 23:59:59.99.
    const Case cases[] = {
        {"zero FILETIME (1601)", 0, 0x0021, 0x0000, 0},
        {"a second before 1980", FileTime(1979, 12, 31, 23, 59, 59, 500), 0x0021, 0x0000, 0},
        {"first moment after 2107", FileTime(2108, 1, 1, 0, 0, 0), 0xFF9F, 0xBF7D, 199},
        {"largest FILETIME", UINT64_MAX, 0xFF9F, 0xBF7D, 199},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST_F(DosTime, UsesTheProcessTimeZone)
{
    UseZone("Europe/Berlin");
    // The limits apply to local time: 23:30 UTC on the last day of 1979 is 00:30 in 1980 and is
    // kept, while the same hour in 2107 is already 2108 and is clamped.
    const Case cases[] = {
        {"summer time", FileTime(2024, 7, 1, 10, 0, 0), 0x58E1, 0x6000, 0},
        {"winter time, next local day", FileTime(2024, 1, 15, 23, 30, 0), 0x5830, 0x03C0, 0},
        {"1979 in UTC is 1980 here", FileTime(1979, 12, 31, 23, 30, 0), 0x0021, 0x03C0, 0},
        {"2107 in UTC is 2108 here", FileTime(2107, 12, 31, 23, 30, 0), 0xFF9F, 0xBF7D, 199},
        // The hour repeated when summer time ends reads the same both times.
        {"02:30 summer time", FileTime(2024, 10, 27, 0, 30, 0), 0x595B, 0x13C0, 0},
        {"02:30 winter time", FileTime(2024, 10, 27, 1, 30, 0), 0x595B, 0x13C0, 0},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST_F(DosTime, ReadsBackLocalTimesAsUtc)
{
    // FAT to NTFS: the entry's local date and time through the same zone, out-of-range fields
    // rolled over before the zone is asked, so 02:59:60 on the day summer time starts is 03:00.
    UseZone("Europe/Berlin");
    struct Back {
        const char* what;
        std::uint16_t date, time;
        std::uint8_t tenths;
        std::uint64_t fileTime;
    };
    // 0xF800 holds hour 31, so 15 January becomes 07:00 on the 16th, 06:00 UTC. A zero month and
    // day each read as 1 instead of rolling back into 1979.
    const Back cases[] = {
        {"summer time", 0x58E1, 0x6000, 0, FileTime(2024, 7, 1, 10, 0, 0)},
        {"winter time, the UTC day before", 0x582F, 0x03C0, 0, FileTime(2024, 1, 14, 23, 30, 0)},
        {"tenths add to the two-second step", 0x585D, 0x6DAF, 178, FileTime(2024, 2, 29, 12, 45, 31, 780)},
        {"tenths past 199 count for nothing", 0x585D, 0x6DAF, 250, FileTime(2024, 2, 29, 12, 45, 30)},
        {"hour 31 is 07:00 the next day", 0x582F, 0xF800, 0, FileTime(2024, 1, 16, 6, 0, 0)},
        {"second 60 is the next minute", 0x587F, 0x177E, 0, FileTime(2024, 3, 31, 1, 0, 0)},
        {"03:00 as summer time starts", 0x587F, 0x1800, 0, FileTime(2024, 3, 31, 1, 0, 0)},
        {"day 31 of February is 2 March", 0x585F, 0x6000, 0, FileTime(2024, 3, 2, 11, 0, 0)},
        {"no date is 1980-01-01", 0x0000, 0x0000, 0, FileTime(1979, 12, 31, 23, 0, 0)},
        {"last DOS second", 0xFF9F, 0xBF7D, 0, FileTime(2107, 12, 31, 22, 59, 58)},
    };
    for (const Back& c : cases)
        EXPECT_EQ(fat_time::DosDateTimeToFileTime(c.date, c.time, c.tenths), c.fileTime) << c.what;
    // And forth: an entry written from a time reads back as that time, to the 10 ms FAT keeps.
    for (const std::uint64_t fileTime : {FileTime(2024, 7, 1, 10, 0, 1, 990), FileTime(1999, 12, 31, 23, 0, 0),
                                         FileTime(2038, 1, 19, 3, 14, 8, 120)}) {
        // The inputs are whole multiples of 10 ms and lie outside the repeated autumn hour, where
        // one local time stands for two UTC times and could not return both.
        const fat_time::DosDateTime dos = fat_time::FileTimeToDosDateTime(fileTime);
        EXPECT_EQ(fat_time::DosDateTimeToFileTime(dos.date, dos.time, dos.tenths), fileTime);
    }
}

}  // namespace
