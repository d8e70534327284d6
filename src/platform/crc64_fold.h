// The CRC-64 of long buffers by carry-less multiplication: sixteen bytes at a time, four streams
// in flight, where the processor has the instruction. The table step finishes what is left.
#pragma once

#include <cstddef>
#include <cstdint>

// The table step: advances the raw register over size bytes.
std::uint64_t Crc64TableStep(std::uint64_t reg, const std::uint8_t* bytes, std::size_t size);

// Advances the raw register over as many whole 16-byte blocks of bytes as it can and returns how
// many bytes that was: 0 when size is under 64 or the processor cannot multiply without carries.
std::size_t Crc64FoldStep(std::uint64_t& reg, const std::uint8_t* bytes, std::size_t size);
