// A torn write: a sector whose bytes are one version's up to some byte and the other's after
// it, as a write cut off part way through a sector leaves it (the new bytes first), or one
// reported partly done that never was, the rest written after it (the old bytes first).
#pragma once

#include <cstddef>
#include <cstdint>

// Whether `sector` is `a` up to some byte and `b` from there on, or `b` then `a` (either
// whole counts too); all three `bytes` long.
bool IsTornMix(const std::uint8_t* sector, const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes);
