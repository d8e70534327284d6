/*
 * Encodes and decodes the one-sector mark and decides whether a mark fits the volume around it.
 * BuildSectorMark and ParseSectorMark share one layout and one checksum range, so a change to
 * either must be made in both. Parsing proves only that the sector is whole and of a known
 * version; MarkBelongsHere then compares the length the mark names with the boot record in sector
 * 0.
 */
#include "convert/write/mark_volume.h"

#include <array>
#include <algorithm>
#include <cstring>

#include "convert/write/crc64.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/boot_record.h"
#include "log/log.h"
#include "ntfs/layout.h"
#include "platform/encoded.h"
#include "platform/le.h"

namespace {

// The NTFS volume's length in 512-byte sectors when `bootSector` is an NTFS boot sector whose
// sizes the reader accepts; 0 otherwise.
std::uint64_t NtfsSectors(std::span<const std::uint8_t, fat32::kSectorBytes> bootSector)
{
    if (std::memcmp(bootSector.data() + ntfs::kBootOemId, ntfs::kOemId, sizeof ntfs::kOemId) != 0)
        return 0;
    ByteView boot(bootSector.data(), bootSector.size());
    const std::uint32_t bytesPerSector = boot.u16(ntfs::kBootBytesPerSector);
    // The last part accepts powers of two only: 512 & 511 is 0, while 768 & 767 is not.
    if (bytesPerSector < 256 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) != 0 ||
        boot.u8(ntfs::kBootSectorsPerCluster) == 0)
        return 0;
    const std::uint64_t total = boot.u64(ntfs::kBootTotalSectors);
    // A count no 64-bit byte length can hold is no volume's.
    if (total == 0 || total > ~std::uint64_t {0} / bytesPerSector)
        return 0;
    // Converts to the 512-byte unit marks use: 1000 sectors of 4096 bytes become 8000. The check
    // above keeps the product within 64 bits.
    return total * bytesPerSector / fat32::kSectorBytes;
}

}  // namespace

bool MarkFitsVolume(std::span<const std::uint8_t, fat32::kSectorBytes> bootSector, std::uint64_t markSectors)
{
    if (markSectors == 0)
        return false;
    // The file system may be shorter than the mark's volume but not longer. A result of 0 means no
    // usable NTFS boot sector, and the FAT32 check decides instead.
    if (const std::uint64_t ntfsSectors = NtfsSectors(bootSector))
        return ntfsSectors <= markSectors;
    return CheckedFat32Geometry(bootSector, markSectors).has_value();
}

bool MarkFitsVolume(CVolumeDevice& device, std::uint64_t markSectors)
{
    std::array<std::uint8_t, fat32::kSectorBytes> boot {};
    if (!device.ReadSectors(boot.data(), 0, 1))
        ThrowReadFailure(device, 0);
    return MarkFitsVolume(boot, markSectors);
}

void BuildSectorMark(const sector_mark::Magic& magic, const SectorMark& mark,
                     std::span<std::uint8_t, fat32::kSectorBytes> sector, const char* what)
{
    using namespace sector_mark;
    // Clearing first gives the gaps between fields and the tail a fixed value; the gap after the
    // version lies under the checksum.
    std::fill(sector.begin(), sector.end(), std::uint8_t {0});
    ByteWriter w(sector.data(), sector.size());
    w.bytesAt(kMagic, magic.data(), magic.size());
    w.u32(kVersion, mark.version);
    w.u64(kVolume, mark.volumeSectors);
    for (std::size_t i = 0; i < kFieldCount; ++i)
        w.u64(kFields + 8 * i, mark.fields[i]);
    // Has to follow all the other fields, since it covers every byte before its own place.
    w.u64(kSum, Crc64Of(sector.data(), kSum));
    CheckEncoded(w, what);
}

bool StartsWithMark(std::span<const std::uint8_t, fat32::kSectorBytes> sector, const sector_mark::Magic& magic)
{
    return std::memcmp(sector.data() + sector_mark::kMagic, magic.data(), magic.size()) == 0;
}

std::optional<SectorMark> ParseSectorMark(std::span<const std::uint8_t, fat32::kSectorBytes> sector,
                                          const sector_mark::Magic& magic, std::uint32_t firstVersion,
                                          std::uint32_t lastVersion, bool* torn)
{
    using namespace sector_mark;
    if (torn)
        *torn = false;
    if (!StartsWithMark(sector, magic))
        return std::nullopt;
    const ByteView v(sector.data(), sector.size());
    SectorMark mark;
    mark.version = v.u32(kVersion);
    // A checksum mismatch and a version outside the range are reported alike through `torn`.
    // Without the magic, `torn` stays false, so a caller can tell a foreign sector from a spoiled
    // mark.
    if (v.u64(kSum) != Crc64Of(sector.data(), kSum) || mark.version < firstVersion || mark.version > lastVersion) {
        if (torn)
            *torn = true;
        return std::nullopt;
    }
    mark.volumeSectors = v.u64(kVolume);
    for (std::size_t i = 0; i < kFieldCount; ++i)
        mark.fields[i] = v.u64(kFields + 8 * i);
    return mark;
}

// A mismatch is only logged and returned as false, while an unreadable sector 0 throws from
// MarkFitsVolume.
bool MarkBelongsHere(CVolumeDevice& device, std::uint64_t markSectors, const char* kind)
{
    if (MarkFitsVolume(device, markSectors))
        return true;
    LogWarning("sector %llu holds %s mark, but sector 0 is no NTFS or FAT32 volume of %llu sectors: it is not this "
               "volume's and is ignored",
               static_cast<unsigned long long>(sector_mark::kSector), kind, static_cast<unsigned long long>(markSectors));
    return false;
}
