#include "convert/write/mark_volume.h"

#include <array>
#include <cstring>

#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/boot_record.h"
#include "ntfs/layout.h"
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
    if (bytesPerSector < 256 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) != 0 ||
        boot.u8(ntfs::kBootSectorsPerCluster) == 0)
        return 0;
    const std::uint64_t total = boot.u64(ntfs::kBootTotalSectors);
    // A count no 64-bit byte length can hold is no volume's.
    if (total == 0 || total > ~std::uint64_t {0} / bytesPerSector)
        return 0;
    return total * bytesPerSector / fat32::kSectorBytes;
}

}  // namespace

bool MarkFitsVolume(std::span<const std::uint8_t, fat32::kSectorBytes> bootSector, std::uint64_t markSectors)
{
    if (markSectors == 0)
        return false;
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
