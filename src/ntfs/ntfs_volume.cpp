#include "ntfs/ntfs_volume.h"

#include <cstring>

#include "device/volume_device.h"
#include "ntfs/attr_kinds.h"
#include "ntfs/file_record.h"
#include "ntfs/layout.h"
#include "platform/le.h"

namespace {

// Limits that keep a hostile boot sector from asking for absurd buffers.
constexpr std::uint64_t kMaxRecordSize = 64 * 1024;
// Windows makes clusters of at most 2 MiB; one cluster is held in memory at a time.
constexpr std::uint64_t kMaxClusterSize = 2 * 1024 * 1024;

bool IsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

std::uint32_t DecodeSectorsPerCluster(std::uint8_t raw)
{
    if (raw <= 0x80)
        return IsPowerOfTwo(raw) ? raw : 0;
    const unsigned shift = 256u - raw;
    return shift < 32 ? std::uint32_t {1} << shift : 0;
}

std::uint64_t DecodeBootSize(std::int8_t value, std::uint32_t clusterSize)
{
    // A positive value counts clusters, anything else is a negated power of two: 2 with 4096-byte
    // clusters gives 8192, -10 gives 1 << 10 = 1024. Shifts of 32 and more give 0, which
    // ReadBootSector refuses, as it does the 1 byte that a value of 0 yields.
    if (value > 0)
        return static_cast<std::uint64_t>(value) * clusterSize;
    int shift = -static_cast<int>(value);
    if (shift >= 32)
        return 0;
    return std::uint64_t {1} << shift;
}

bool ApplyFixups(unsigned char* buffer, std::size_t bufferSize, std::uint32_t sectors,
                 std::uint32_t sectorSize)
{
    ByteView view(buffer, bufferSize);
    ByteWriter writer(buffer, bufferSize);
    const std::uint64_t bytes = static_cast<std::uint64_t>(sectors) * sectorSize;
    if (sectorSize < 2 || bytes == 0 || bytes > bufferSize || bytes % kFixupStride != 0)
        return false;
    const std::uint64_t strides = bytes / kFixupStride;
    auto arrayOffset = view.GetU16(ntfs::kUsaOffset);
    auto entries = view.GetU16(ntfs::kUsaCount);
    // The array's own length must agree with the structure's size: one that does not is a
    // damaged header, whose saved values cannot be told from the data around them.
    if (!arrayOffset || !entries || *entries != strides + 1)
        return false;
    // The number and one saved value per stride must lie inside the structure.
    if (!view.Has(*arrayOffset, static_cast<std::size_t>(strides + 1) * 2))
        return false;
    std::uint16_t usn = view.u16(*arrayOffset);
    for (std::uint64_t i = 0; i < strides; ++i) {
        const auto tailOffset = static_cast<std::size_t>((i + 1) * kFixupStride - 2);
        if (view.u16(tailOffset) != usn)
            return false;
        writer.u16(tailOffset, view.u16(*arrayOffset + 2 + 2 * static_cast<std::size_t>(i)));
    }
    return !writer.Overrun();
}

CNTFSVolume::CNTFSVolume(CVolumeDevice* volumeDevice)
{
    if (volumeDevice && ReadBootSector(volumeDevice))
        LocateMft();
}

CNTFSVolume::~CNTFSVolume() = default;

bool CNTFSVolume::ApplyFixups(unsigned char* buffer, std::size_t bufferSize,
                              std::uint32_t sectors) const
{
    return ::ApplyFixups(buffer, bufferSize, sectors, sectorSize);
}

bool CNTFSVolume::ReadBootSector(CVolumeDevice* volumeDevice)
{
    unsigned char sector[kSectorSize];
    if (!volumeDevice->ReadSectors(sector, 0, 1))
        return false;
    ByteView boot(sector, sizeof sector);
    if (std::memcmp(sector + ntfs::kBootOemId, ntfs::kOemId, sizeof ntfs::kOemId) != 0)
        return false;

    // Sizes the reader cannot work with make the volume unrecognised: sectors of 256 to
    // 4096 bytes, power-of-two clusters of up to 2 MiB, records and index blocks of whole
    // sectors that the 512-byte device can address.
    std::uint32_t bytesPerSector = boot.u16(ntfs::kBootBytesPerSector);
    std::uint64_t sectorsPerCluster = DecodeSectorsPerCluster(boot.u8(ntfs::kBootSectorsPerCluster));
    if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < 256 || bytesPerSector > 4096)
        return false;
    if (sectorsPerCluster == 0 || bytesPerSector * sectorsPerCluster > kMaxClusterSize)
        return false;
    const auto cluster = static_cast<std::uint32_t>(bytesPerSector * sectorsPerCluster);
    std::uint64_t recordSize = DecodeBootSize(boot.s8(ntfs::kBootClustersPerRecord), cluster);
    std::uint64_t blockSize = DecodeBootSize(boot.s8(ntfs::kBootClustersPerIndex), cluster);
    auto usable = [&](std::uint64_t size, std::uint64_t limit) {
        return size >= bytesPerSector && size >= kSectorSize && size <= limit &&
               size % bytesPerSector == 0 && size % kSectorSize == 0;
    };
    if (!usable(recordSize, kMaxRecordSize) || !usable(blockSize, ntfs::kMaxIndexBlockSize))
        return false;
    std::uint64_t mftCluster = boot.u64(ntfs::kBootMftCluster);
    if (mftCluster > UINT64_MAX / cluster)
        return false;

    device = volumeDevice;
    sectorSize = static_cast<std::uint16_t>(bytesPerSector);
    clusterSize = cluster;
    fileRecordSize = static_cast<std::uint32_t>(recordSize);
    indexBlockSize = static_cast<std::uint32_t>(blockSize);
    mftOffset = mftCluster * cluster;
    totalSectors = boot.u64(ntfs::kBootTotalSectors);
    return true;
}

void CNTFSVolume::LocateMft()
{
    // The version comes from $Volume; records are found through the MFT's own run list only
    // from 3.0 on.
    {
        CFileRecord volumeRecord(this);
        volumeRecord.attrMask = ntfs::kMaskVolume;
        if (!volumeRecord.ParseFileRecord(ntfs::kRecordVolume))
            return;
        volumeRecord.ParseAttrs();
        // List 6 is type 0x70 / 0x10 - 1. The attribute belongs to the local record, so the
        // version is copied out before the scope ends.
        auto* info = dynamic_cast<CAttr_VolInfo*>(volumeRecord.attrLists[6].FindFirstEntry());
        if (!info)
            return;
        ByteView value(info->value, info->valueLength);
        // Version 3.1 becomes 0x0301, which compares correctly with kVersion3.
        version = static_cast<std::uint16_t>(value.u8(ntfs::kViMajor) << 8 | value.u8(ntfs::kViMinor));
    }
    if (version < ntfs::kVersion3)
        return;

    isNtfs3 = 1;
    mftRecord = std::make_unique<CFileRecord>(this);
    mftRecord->attrMask = ntfs::kMaskMft;
    if (!mftRecord->ParseFileRecord(ntfs::kRecordMft))
        return;
    // Must be in place before ParseAttrs, since pieces are joined while parsing is still under
    // way; it is cleared afterwards.
    mftRecord->attrCallback = [this](CFileRecord* record, CAttrBase* attribute) {
        OnMftAttr(record, attribute);
    };
    mftRecord->ParseAttrs();
    mftRecord->attrCallback = nullptr;
    // Points into mftRecord's list 7 (0x80 / 0x10 - 1), so it is valid only while that record
    // lives.
    mftData = mftRecord->attrLists[7].FindFirstEntry();
    if (!mftData)
        mftRecord.reset();
}

// Each further piece of the $MFT's $DATA is joined at once, so the next extension record is
// read through the longer mapping.
void CNTFSVolume::OnMftAttr(CFileRecord* record, CAttrBase* attribute)
{
    if (attribute->GetType() != ntfs::kTypeData)
        return;
    record->MergeSplitAttrs();
    mftData = record->attrLists[7].FindFirstEntry();
}
