// Sizes as the command line's summaries and the engine's notes word them.
#pragma once

#include <cstdint>
#include <string>

// "512 bytes", "1.5 KiB", "3.0 GiB": powers of 1024, one decimal above bytes, units up to TiB.
std::string ByteSize(std::uint64_t bytes);
