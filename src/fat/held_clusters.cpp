/*
 * Keeps one bit per cluster in a byte array that is created on the first hold. Single, byte and
 * word holds set bits in that same array and the queries read it back; while it is empty they
 * answer that nothing is held. Releasing clears bits but keeps the array, so Empty() stays false
 * afterwards.
 */
#include "fat/held_clusters.h"

#include <algorithm>
#include <cstring>

void HeldClusters::Allocate()
{
    if (bits.empty())
        bits = ZeroedBytes((clusters + 7) / 8);
}

void HeldClusters::Hold(std::uint64_t cluster)
{
    if (cluster >= clusters)
        return;
    Allocate();
    // Cluster 13 is bit 5 of byte 1.
    bits[cluster / 8] |= static_cast<std::uint8_t>(1u << (cluster % 8));
}

void HeldClusters::HoldByte(std::uint64_t first, std::uint8_t held)
{
    Allocate();
    if (first / 8 < bits.size())
        bits[first / 8] |= held;
}

void HeldClusters::HoldWord(std::uint64_t first, std::uint64_t held)
{
    Allocate();
    if (first / 8 + 8 > bits.size())
        return;
    std::uint64_t word;
    // Goes through memcpy because the bytes need not be aligned for a 64-bit access.
    std::memcpy(&word, bits.data() + first / 8, 8);
    word |= held;
    std::memcpy(bits.data() + first / 8, &word, 8);
}

void HeldClusters::Release(std::uint64_t first, std::uint64_t count)
{
    // Before any hold the size is 0, so nothing below runs. Release(5, 20) ends at 25: bits 5..7
    // go singly, bytes 1 and 2 at once, then bit 24.
    const std::uint64_t end = std::min<std::uint64_t>(first + count, bits.size() * 8);
    std::uint64_t c = first;
    // Single bits up to a byte boundary, whole bytes, single bits after: releasing the whole
    // volume is one pass over the bytes.
    for (; c < end && c % 8 != 0; ++c)
        bits[c / 8] &= static_cast<std::uint8_t>(~(1u << (c % 8)));
    if (c + 8 <= end) {
        std::fill(bits.begin() + static_cast<std::ptrdiff_t>(c / 8), bits.begin() + static_cast<std::ptrdiff_t>(end / 8),
                  std::uint8_t {0});
        c = end / 8 * 8;
    }
    for (; c < end; ++c)
        bits[c / 8] &= static_cast<std::uint8_t>(~(1u << (c % 8)));
}

bool HeldClusters::IsHeld(std::uint64_t cluster) const
{
    return cluster / 8 < bits.size() && (bits[cluster / 8] >> (cluster % 8)) & 1;
}

bool HeldClusters::AnyHeld(std::int64_t first, std::int64_t count) const
{
    if (bits.empty())
        return false;
    // The end is taken from first before it is clamped to 0: first -3 with count 5 looks at
    // clusters 0 and 1 only.
    const std::int64_t end = std::min<std::int64_t>(first + count, static_cast<std::int64_t>(bits.size() * 8));
    for (std::int64_t c = std::max<std::int64_t>(first, 0); c < end;) {
        if (c % 8 == 0 && c + 8 <= end) {
            if (bits[static_cast<std::size_t>(c / 8)] != 0)
                return true;
            c += 8;
        } else {
            if (IsHeld(static_cast<std::uint64_t>(c)))
                return true;
            ++c;
        }
    }
    return false;
}

std::uint64_t HeldClusters::Word(std::uint64_t first) const
{
    if (first / 8 + 8 > bits.size())
        return 0;
    std::uint64_t word;
    std::memcpy(&word, bits.data() + first / 8, 8);
    return word;
}
