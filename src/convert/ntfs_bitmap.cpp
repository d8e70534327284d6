/*
 * Loads the NTFS allocation bitmap into memory and answers whether ranges of clusters are free.
 * Read yields a map only when the whole bitmap could be read, so a short or failed read gives
 * nullopt and never a partial map.
 */
#include "convert/ntfs_bitmap.h"

#include "log/log.h"
#include "ntfs/attr_base.h"
#include "ntfs/file_record.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

constexpr std::uint64_t kRecordBitmap = 6;
constexpr std::uint32_t kReadPiece = 1 << 20;

}  // namespace

std::optional<NtfsClusterMap> NtfsClusterMap::Read(CNTFSVolume& volume)
{
    if (!volume.IsRecognised())
        return std::nullopt;
    std::uint64_t clusters = volume.totalSectors * volume.sectorSize / volume.clusterSize;
    CFileRecord record(&volume);
    if (!record.ParseFileRecord(kRecordBitmap))
        return std::nullopt;
    record.attrMask = AttrMaskBit(ntfs::kTypeStdInfo) | AttrMaskBit(ntfs::kTypeAttrList) | AttrMaskBit(ntfs::kTypeData);
    record.ParseAttrs();
    CAttrBase* data = record.FindUnnamedData();
    // One bit per cluster, rounded up: 9 clusters need 2 bytes. A longer attribute is accepted and
    // its excess is not read.
    std::uint64_t bytes = (clusters + 7) / 8;
    if (!data || data->GetDataSize() < bytes) {
        LogWarning("the NTFS allocation bitmap is missing or short");
        return std::nullopt;
    }
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(bytes));
    for (std::uint64_t at = 0; at < bytes; at += kReadPiece) {
        auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadPiece, bytes - at));
        std::uint32_t actual = 0;
        // A short read counts as failure too, since the bytes left at zero would stand for
        // clusters nobody read.
        if (!data->ReadData(at, bits.data() + at, piece, &actual) || actual != piece) {
            LogWarning("the NTFS allocation bitmap cannot be read");
            return std::nullopt;
        }
    }
    return NtfsClusterMap(std::move(bits), clusters, volume.clusterSize / 512);
}

bool NtfsClusterMap::AllFree(std::uint64_t first, std::uint64_t count) const
{
    // The range excludes `first + count`, and an empty one counts as free.
    for (std::uint64_t c = first; c < first + count; ++c) {
        if (InUse(c))
            return false;
    }
    return true;
}
