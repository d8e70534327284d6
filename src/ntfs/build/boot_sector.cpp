/*
 * Encodes the volume's geometry into a zeroed 512-byte sector. EncodeBootSector writes fixed codes
 * and the caller's values at their offsets, and ClustersPerUnit squeezes the record and
 * index-block sizes into one signed byte each. Sector counts are in units of 512 bytes.
 */
#include "ntfs/build/boot_sector.h"

#include <bit>

#include "ntfs/layout.h"
#include "platform/le.h"

// With 4096-byte clusters a 1024-byte unit gives -10 (stored as 0xF6), as 1024 is 2 to the 10th;
// with 1024-byte clusters a 4096-byte unit gives 4. Both sizes must be powers of two for either
// form to be exact.
std::int8_t ClustersPerUnit(std::uint32_t unitBytes, std::uint32_t clusterBytes)
{
    if (unitBytes >= clusterBytes)
        return static_cast<std::int8_t>(unitBytes / clusterBytes);
    return static_cast<std::int8_t>(-std::countr_zero(unitBytes));
}

std::array<std::uint8_t, 512> EncodeBootSector(const BootSectorFields& f)
{
    std::array<std::uint8_t, 512> sector {};
    ByteWriter w(sector.data(), sector.size());
    // A jump over the parameters to a halt loop: the volume holds data, not a system to start.
    const std::uint8_t jump[3] = {0xEB, 0x52, 0x90};
    w.bytesAt(ntfs::kBootJump, jump, sizeof jump);
    // The jump is 2 bytes long and skips 0x52 more, so it lands at 0x54. There F4 halts, and EB FD
    // jumps back 3 bytes to the halt.
    const std::uint8_t halt[3] = {0xF4, 0xEB, 0xFD};
    w.bytesAt(0x54, halt, sizeof halt);
    w.bytesAt(ntfs::kBootOemId, ntfs::kOemId, sizeof ntfs::kOemId);
    w.u16(ntfs::kBootBytesPerSector, 512);
    w.u8(ntfs::kBootSectorsPerCluster, static_cast<std::uint8_t>(f.clusterBytes / 512));
    w.u8(ntfs::kBootMedia, 0xF8);
    w.u16(ntfs::kBootSectorsPerTrack, f.sectorsPerTrack);
    w.u16(ntfs::kBootHeads, f.heads);
    w.u32(ntfs::kBootHiddenSectors, f.hiddenSectors);
    w.u8(ntfs::kBootDriveNumber, 0x80);
    w.u8(ntfs::kBootExtSignature, 0x80);
    w.u64(ntfs::kBootTotalSectors, f.volumeSectors - 1);
    w.u64(ntfs::kBootMftCluster, f.mftLcn);
    w.u64(ntfs::kBootMftMirrCluster, f.mftMirrLcn);
    w.u8(ntfs::kBootClustersPerRecord, static_cast<std::uint8_t>(ClustersPerUnit(ntfs::kRecordBytes, f.clusterBytes)));
    w.u8(ntfs::kBootClustersPerIndex, static_cast<std::uint8_t>(ClustersPerUnit(ntfs::kIndexBlockBytes, f.clusterBytes)));
    w.u64(ntfs::kBootSerial, f.serial);
    w.u16(ntfs::kBootSignature, 0xAA55);
    return sector;
}
