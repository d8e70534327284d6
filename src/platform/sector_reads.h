// Reads of whole sectors only, as unbuffered I/O on Windows takes them: the offset, the length
// and the buffer's address all on the sector size, or the system refuses the read
// (ERROR_INVALID_PARAMETER). What a caller asks for is widened to sectors through a bounce
// buffer when it is not aligned itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads `span` bytes (whole sectors) at byte `at` (a sector boundary) into `buffer` (aligned);
// the first `needed` of them are wanted (the end of an image file may come before `span`).
// False with errno set on failure.
using SectorRead = std::function<bool(void* buffer, std::size_t span, std::uint64_t at, std::size_t needed)>;

// `count` bytes at byte `at` into `out`, through `read`. `bounce` holds `bounceBytes` (a
// multiple of `sector`, at least one sector) on a `sector` boundary; `sector` is a power of two.
bool ReadInSectors(const SectorRead& read, void* out, std::size_t count, std::uint64_t at, std::size_t sector,
                   unsigned char* bounce, std::size_t bounceBytes);
