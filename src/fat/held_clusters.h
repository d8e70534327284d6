// Clusters nothing may be handed out from until they are released, free or not: holding what
// NTFS uses keeps every write before the commit away from the NTFS volume. The set lives in
// memory beside the FAT and never in it, so no mark of it can reach the medium.
#pragma once

#include <cstdint>

#include "fat/zeroed_table.h"

class HeldClusters {
public:
    // Covers clusters 0 .. clusters - 1; takes no memory until the first cluster is held.
    explicit HeldClusters(std::uint64_t clusters_ = 0) : clusters(clusters_) {}

    // A cluster past the end is ignored: it is never handed out anyway.
    void Hold(std::uint64_t cluster);
    // Holds the clusters first .. first + 7 whose bits are set in `bits` (first a multiple of 8).
    void HoldByte(std::uint64_t first, std::uint8_t bits);
    // The same for 64 clusters at once.
    void HoldWord(std::uint64_t first, std::uint64_t bits);
    void Release(std::uint64_t first, std::uint64_t count);
    bool IsHeld(std::uint64_t cluster) const;
    // One of first .. first + count - 1 is held.
    bool AnyHeld(std::int64_t first, std::int64_t count) const;
    // The held bits of the 64 clusters from `first` on (a multiple of 8), 0 where none is held.
    std::uint64_t Word(std::uint64_t first) const;
    // Nothing was ever held.
    bool Empty() const { return bits.empty(); }

private:
    void Allocate();

    std::uint64_t clusters;
    // Bit n % 8 of byte n / 8 for cluster n; empty while nothing is held.
    ZeroedBytes bits;
};
