#include "convert/write/torn_write.h"

namespace {

// Whether `sector` is `first` on [0, k) and `second` on [k, bytes) for some k.
bool SplitAt(const std::uint8_t* sector, const std::uint8_t* first, const std::uint8_t* second, std::size_t bytes)
{
    std::size_t prefix = 0;  // how far the sector agrees with `first`
    while (prefix < bytes && sector[prefix] == first[prefix])
        ++prefix;
    std::size_t suffix = bytes;  // from where it agrees with `second`
    while (suffix > 0 && sector[suffix - 1] == second[suffix - 1])
        --suffix;
    return suffix <= prefix;
}

}  // namespace

bool IsTornMix(const std::uint8_t* sector, const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes)
{
    return SplitAt(sector, a, b, bytes) || SplitAt(sector, b, a, bytes);
}
