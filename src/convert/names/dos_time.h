// NTFS times (FILETIME: 100 ns units since 1601-01-01 UTC) as the local DOS date and time of
// FAT directory entries. FAT keeps local time, which is what Linux's vfat driver expects by
// default; the time zone is the process's (TZ).
#pragma once

#include <cstdint>

// In a namespace of their own: Windows' headers declare functions of the same names.
namespace fat_time {

struct DosDateTime {
    std::uint16_t date;   // (year - 1980) << 9 | month << 5 | day
    std::uint16_t time;   // hour << 11 | minute << 5 | second / 2
    std::uint8_t tenths;  // 10 ms units, 0 to 199, beyond the 2-second step of `time`
};

// DOS cannot hold a local time before 1980-01-01 00:00:00 or after 2107-12-31 23:59:59.99; such
// a time is clamped to the nearer of the two, so an entry never shows a wrapped-round year.
DosDateTime FileTimeToDosDateTime(std::uint64_t fileTime);

// The other way, for FAT to NTFS: the local DOS date and time (and the 10 ms units of a
// creation time) as an NTFS time, by the same time zone rules, so that a round trip through
// both directions gives the same entry back. A date that is no date (month 0, day 0) is taken
// as 1980-01-01, the earliest FAT can hold.
std::uint64_t DosDateTimeToFileTime(std::uint16_t date, std::uint16_t time, std::uint8_t tenths);

}  // namespace fat_time
