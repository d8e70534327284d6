// The entries of a FAT in their on-disk form, for FAT12, FAT16 and FAT32 alike: where an entry
// lies, its value, and what that value says of the cluster after it. Every reader and writer
// of a FAT on the medium goes through here, so that each width is decoded one way only.
#pragma once

#include <cstdint>
#include <span>

#include "fat/boot_record.h"

// What a FAT entry says about the cluster after it.
enum class FatLink { kFree, kNext, kEnd, kBad, kInvalid };

// Bytes entries 0 .. count - 1 take (FAT12 packs two entries in three bytes).
std::uint64_t FatEntryBytes(FatType type, std::uint64_t count);

// Entry `index` of the table whose entry 0 starts `table`: FAT32's reserved top four bits are
// dropped. An entry that does not fit inside `table` reads as free.
std::uint32_t DecodeFatEntry(std::span<const std::uint8_t> table, FatType type, std::uint64_t index);

// Writes `value` as entry `index`, leaving FAT32's reserved top four bits and the half byte a
// FAT12 entry shares with its neighbour as they are. False (nothing written) when the entry
// does not fit inside `table`.
bool EncodeFatEntry(std::span<std::uint8_t> table, FatType type, std::uint64_t index, std::uint32_t value);

// The bad-cluster mark and the lowest end-of-chain mark of each width.
std::uint32_t FatBadMark(FatType type);
std::uint32_t FatEndMark(FatType type);

// What entry value `entry` means on a volume whose data area ends with cluster `lastCluster`.
FatLink ClassifyFatEntry(FatType type, std::uint32_t entry, std::uint32_t lastCluster);
