/*
 * Converts single FAT entries between their packed on-disk form and 32-bit values, and sorts a
 * decoded value by meaning. Decoding and encoding compute the same place for an entry, so what one
 * writes the other finds. Classification leans on the two marks, and the end mark is itself
 * derived from the bad mark.
 */
#include "fat/fat_entry_codec.h"

#include "fat/layout.h"
#include "platform/le.h"

namespace {

// FAT12 entry n lies in the 16 bits from byte n * 3 / 2: the low 12 of them for an even n,
// the high 12 for an odd one.
std::size_t Fat12Offset(std::uint64_t index)
{
    // Entry 4 starts at byte 6 and entry 5 at byte 15 / 2 = 7, so the two share byte 7.
    return static_cast<std::size_t>(index * 3 / 2);
}

constexpr std::uint32_t kFat32EntryBits = 0x0FFFFFFF;

}  // namespace

std::uint64_t FatEntryBytes(FatType type, std::uint64_t count)
{
    // The enum's value is the entry width in bits, and the 7 rounds up to whole bytes: three FAT12
    // entries take (36 + 7) / 8 = 5.
    return (count * static_cast<unsigned>(type) + 7) / 8;
}

std::uint32_t DecodeFatEntry(std::span<const std::uint8_t> table, FatType type, std::uint64_t index)
{
    const ByteView v(table.data(), table.size());
    switch (type) {
    case FatType::kFat12: {
        const std::uint16_t pair = v.u16(Fat12Offset(index));
        return (index & 1) ? pair >> 4 : pair & 0x0FFFu;
    }
    case FatType::kFat16:
        return v.u16(static_cast<std::size_t>(index * 2));
    case FatType::kFat32:
        break;
    }
    return v.u32(static_cast<std::size_t>(index * 4)) & kFat32EntryBits;
}

bool EncodeFatEntry(std::span<std::uint8_t> table, FatType type, std::uint64_t index, std::uint32_t value)
{
    const ByteView v(table.data(), table.size());
    ByteWriter w(table.data(), table.size());
    switch (type) {
    case FatType::kFat12: {
        const std::size_t at = Fat12Offset(index);
        const std::uint16_t pair = v.u16(at);
        const std::uint16_t entry = static_cast<std::uint16_t>(value & 0x0FFFu);
        // The neighbour's half byte is kept: 0xABC written as an odd entry over 0x1235 gives
        // 0xABC5.
        w.u16(at, (index & 1) ? static_cast<std::uint16_t>((pair & 0x000Fu) | entry << 4)
                              : static_cast<std::uint16_t>((pair & 0xF000u) | entry));
        break;
    }
    case FatType::kFat16:
        w.u16(static_cast<std::size_t>(index * 2), static_cast<std::uint16_t>(value));
        break;
    case FatType::kFat32: {
        const std::size_t at = static_cast<std::size_t>(index * 4);
        w.u32(at, (v.u32(at) & ~kFat32EntryBits) | (value & kFat32EntryBits));
        break;
    }
    }
    return !w.Overrun();
}

std::uint32_t FatBadMark(FatType type)
{
    switch (type) {
    case FatType::kFat12:
        return 0xFF7;
    case FatType::kFat16:
        return 0xFFF7;
    case FatType::kFat32:
        break;
    }
    return 0x0FFFFFF7;
}

std::uint32_t FatEndMark(FatType type)
{
    return FatBadMark(type) + 1;
}

FatLink ClassifyFatEntry(FatType type, std::uint32_t entry, std::uint32_t lastCluster)
{
    if (entry == fat32::kFatFree)
        return FatLink::kFree;
    // Tested before the cluster range, so that a mark is not taken for a cluster number whatever
    // `lastCluster` is.
    if (entry >= FatEndMark(type))
        return FatLink::kEnd;
    if (entry == FatBadMark(type))
        return FatLink::kBad;
    if (entry >= fat32::kFirstDataCluster && entry <= lastCluster)
        return FatLink::kNext;
    return FatLink::kInvalid;
}
