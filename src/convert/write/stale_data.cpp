/*
 * Turns a byte range of a file into device sectors and overwrites them with zeros. One walker
 * intersects the range with each stretch and hands the resulting sector runs to a callback. The
 * counting function only adds up their lengths, while the writing function zeroes them, so both
 * agree on the number of sectors for the same input. Bytes that no stretch places are passed over.
 */
#include "convert/write/stale_data.h"

#include <algorithm>
#include <cstring>

#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/layout.h"
#include "log/log.h"

using fat32::kSectorBytes;

namespace {

// Calls visit(sector, count, keep) for each piece of `stale` that a stretch places: `count`
// sectors from `sector` on, whose first `keep` bytes are valid data that stays.
template <class Visit>
void ForEachStalePiece(const std::vector<DataStretch>& stretches, StaleRange stale, Visit&& visit)
{
    if (stale.Empty())
        return;
    for (const DataStretch& s : stretches) {
        const std::uint64_t end = s.offset + s.sectors * kSectorBytes;
        const std::uint64_t from = std::max(stale.first, s.offset);
        const std::uint64_t to = std::min(stale.end, end);
        if (from >= to)
            continue;
        // The start rounds down to its sector and the end rounds up, so the zeros run on to the
        // end of the last sector. With 512-byte sectors, a stretch at offset 0 and stale bytes 700
        // to 2000 give sectors 1 to 3, of which the first keeps 188 bytes. Only the stretch
        // holding stale.first can have bytes to keep.
        const std::uint64_t firstSector = (from - s.offset) / kSectorBytes;
        const std::uint64_t endSector = (to - s.offset + kSectorBytes - 1) / kSectorBytes;
        visit(s.sector + firstSector, endSector - firstSector,
              static_cast<std::uint32_t>((from - s.offset) % kSectorBytes));
    }
}

constexpr std::uint64_t kZeroPieceSectors = 2048;  // 1 MiB a write

}  // namespace

std::uint64_t StaleSectors(const std::vector<DataStretch>& stretches, StaleRange stale)
{
    std::uint64_t sectors = 0;
    ForEachStalePiece(stretches, stale, [&](std::uint64_t, std::uint64_t count, std::uint32_t) { sectors += count; });
    return sectors;
}

std::uint64_t WriteStaleZeros(CVolumeDevice& device, const std::vector<DataStretch>& stretches, StaleRange stale,
                              bool* damaged)
{
    std::vector<std::uint8_t> zeros;
    std::uint64_t written = 0;
    ForEachStalePiece(stretches, stale, [&](std::uint64_t sector, std::uint64_t count, std::uint32_t keep) {
        if (keep != 0) {
            // The valid data ends inside this sector: its bytes stay, the rest becomes zeros.
            std::uint8_t one[kSectorBytes];
            if (device.ReadSectors(one, sector, 1)) {
                std::memset(one + keep, 0, kSectorBytes - keep);
            } else {
                LogError("ReadSector err, s:%llu, n1", static_cast<unsigned long long>(sector));
                std::memset(one, 0, kSectorBytes);
                if (damaged)
                    *damaged = true;
            }
            if (!device.WriteSectors(one, sector, 1)) {
                LogError("WriteSector err, s:%llu, n1", static_cast<unsigned long long>(sector));
                ThrowWriteFailure(device, "file data", sector);
            }
            // A piece has at least one sector, so this cannot take the count below zero.
            ++sector;
            --count;
            ++written;
        }
        // The buffer is reused between pieces and never exceeds one write's size. When the partly
        // valid sector was the whole piece, the count is 0 here and the loop is skipped.
        zeros.resize(static_cast<std::size_t>(std::min(count, kZeroPieceSectors) * kSectorBytes), 0);
        while (count > 0) {
            const std::uint64_t n = std::min(count, kZeroPieceSectors);
            if (!device.WriteSectors(zeros.data(), sector, n)) {
                LogError("WriteSector err, s:%llu, n%llu", static_cast<unsigned long long>(sector),
                         static_cast<unsigned long long>(n));
                ThrowWriteFailure(device, "file data", sector);
            }
            sector += n;
            count -= n;
            written += n;
        }
    });
    return written;
}
