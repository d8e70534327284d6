/*
 * Stamps a sequence number over the end of each sector after saving the bytes that stood there,
 * and refuses a block that is empty or not whole sectors.
 */
#include "ntfs/build/update_sequence.h"

#include "ntfs/layout.h"
#include "platform/le.h"

bool ProtectWithUpdateSequence(std::span<std::uint8_t> block, std::size_t usaOffset, std::uint16_t sequence)
{
    const std::size_t sectors = block.size() / 512;
    if (sectors == 0 || block.size() % 512 != 0)
        return false;
    const std::uint16_t entries = UpdateSequenceEntries(block.size());
    // The array must end before the first sector's tail at 510: a 1024-byte block has 3 entries,
    // so usaOffset may be at most 504.
    if (usaOffset + 2u * entries > 510)
        return false;
    ByteView view(block.data(), block.size());
    ByteWriter out(block.data(), block.size());
    out.u16(ntfs::kUsaOffset, static_cast<std::uint16_t>(usaOffset));
    out.u16(ntfs::kUsaCount, entries);
    out.u16(usaOffset, sequence);
    for (std::size_t s = 0; s < sectors; ++s) {
        const std::size_t tail = s * 512 + 510;
        // Saved first, since the next line overwrites these bytes.
        out.u16(usaOffset + 2 * (s + 1), view.u16(tail));
        out.u16(tail, sequence);
    }
    return !out.Overrun() && !view.Overrun();
}
