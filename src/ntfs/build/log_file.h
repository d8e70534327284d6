// $LogFile of a fresh volume: sized as format tools size it for the volume, and filled with
// 0xFF, which every reader takes for an empty, clean log (nothing to replay).
#pragma once

#include <cstdint>

std::uint64_t LogFileBytes(std::uint64_t volumeBytes, std::uint32_t clusterBytes);

inline constexpr std::uint8_t kEmptyLogByte = 0xFF;
