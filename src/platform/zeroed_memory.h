// Memory that comes zeroed from the system, for tables of hundreds of megabytes that a run
// touches only in part. Large blocks sit on huge pages where the system offers them: a pass
// over a quarter gigabyte then takes a hundred page faults instead of sixty thousand.
#pragma once

#include <cstddef>

// `bytes` zero bytes, or null when there is no memory. Free with FreeZeroed and the same size.
void* AllocateZeroed(std::size_t bytes);
void FreeZeroed(void* memory, std::size_t bytes);
