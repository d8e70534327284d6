// The process's time zone, for the local times FAT keeps: an instant as the local wall clock
// shows it, and back. Both count seconds from 1970-01-01 00:00:00 without leap seconds, the
// local one as if the wall clock's date and time were UTC (what FILETIME's local form is to
// FILETIME), so every calendar step around them is the same code on every system.
#pragma once

#include <cstdint>
#include <optional>

// The wall clock at a UTC instant; nullopt when the zone cannot convert it.
std::optional<std::int64_t> UtcToLocalSeconds(std::int64_t utcSeconds);

// The UTC instant the wall clock shows `localSeconds` at. A time that a change to summer time
// skips, or its end repeats, is resolved by the zone's rules. nullopt when the zone cannot
// convert it.
std::optional<std::int64_t> LocalToUtcSeconds(std::int64_t localSeconds);
