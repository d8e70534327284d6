// Protects a multi-sector structure (a FILE record, an INDX block) the way NTFS expects: the
// last two bytes of every 512-byte sector move into the update sequence array and each
// sector ends with the sequence number instead, so a torn write shows as a mismatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Sectors of 512 bytes in a structure of `bytes` and the array's entries (one more).
constexpr std::uint16_t UpdateSequenceEntries(std::size_t bytes)
{
    return static_cast<std::uint16_t>(bytes / 512 + 1);
}

// Writes the array at `usaOffset` and the sequence number into each sector's end; the
// header's array offset and count fields are set too. False when the array does not fit.
bool ProtectWithUpdateSequence(std::span<std::uint8_t> block, std::size_t usaOffset, std::uint16_t sequence);
