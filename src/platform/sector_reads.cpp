#include "platform/sector_reads.h"

#include <algorithm>
#include <cstring>

bool ReadInSectors(const SectorRead& read, void* out, std::size_t count, std::uint64_t at, std::size_t sector,
                   unsigned char* bounce, std::size_t bounceBytes)
{
    auto* to = static_cast<unsigned char*>(out);
    // A request that is aligned itself is read as it is: no copy.
    if (reinterpret_cast<std::uintptr_t>(to) % sector == 0 && at % sector == 0 && count % sector == 0)
        return count == 0 || read(to, count, at, count);
    while (count > 0) {
        const std::uint64_t start = at / sector * sector;
        const auto lead = static_cast<std::size_t>(at - start);
        // lead < sector <= bounceBytes, and bounceBytes is whole sectors: the span fits.
        const std::size_t piece = std::min(count, bounceBytes - lead);
        const std::size_t span = (lead + piece + sector - 1) / sector * sector;
        if (!read(bounce, span, start, lead + piece))
            return false;
        std::memcpy(to, bounce + lead, piece);
        to += piece;
        at += piece;
        count -= piece;
    }
    return true;
}
