/*
 * Reads a volume's allocation bitmap, one bit for each cluster, and answers from it whether
 * clusters are free. ReadClusterBitmap hands the bytes to a callback in order, in pieces of up to
 * 1 MiB, and reports how it went. NtfsClusterMap::Read collects the pieces and returns a map only
 * when the whole bitmap was read.
 */
#include "ntfs/cluster_map.h"

#include <algorithm>

#include "core/progress.h"
#include "log/log.h"
#include "ntfs/attr_base.h"
#include "ntfs/file_record.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

constexpr std::uint32_t kReadPiece = 1 << 20;
// 2 TiB in 512-byte clusters is 2^32 clusters, one bit each: 2^29 bytes.
constexpr std::uint64_t kLargestReserve = std::uint64_t {1} << 29;

}  // namespace

std::uint64_t NtfsClusterCount(const CNTFSVolume& volume)
{
    // A zero cluster size gives 0 instead of a division by zero; sectors at the end that do not
    // fill a cluster are dropped.
    return volume.clusterSize == 0 ? 0 : volume.totalSectors * volume.sectorSize / volume.clusterSize;
}

ClusterBitmapRead ReadClusterBitmap(CNTFSVolume& volume, const std::function<void(std::span<const std::uint8_t>)>& piece)
{
    if (!volume.IsRecognised())
        return ClusterBitmapRead::kNotNtfs;
    CFileRecord record(&volume);
    record.attrMask = ntfs::kMaskMft;
    if (!record.ParseFileRecord(ntfs::kRecordBitmap) || !record.ParseAttrs())
        return ClusterBitmapRead::kMissing;
    CAttrBase* data = record.FindUnnamedData();
    const std::uint64_t bytes = NtfsBitmapBytes(volume);
    // A stream too short for the volume counts as missing, before any piece is passed on.
    if (!data || !data->IsDataRunOK() || data->GetDataSize() < bytes)
        return ClusterBitmapRead::kMissing;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, bytes)));
    for (std::uint64_t at = 0; at < bytes; at += kReadPiece) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadPiece, bytes - at));
        std::uint32_t actual = 0;
        // Earlier pieces have already reached the callback, so on this result a caller holds only
        // part of the bitmap.
        if (!data->ReadData(at, buffer.data(), n, &actual) || actual != n)
            return ClusterBitmapRead::kUnreadable;
        piece(std::span<const std::uint8_t>(buffer.data(), n));
    }
    return ClusterBitmapRead::kRead;
}

std::optional<NtfsClusterMap> NtfsClusterMap::Read(CNTFSVolume& volume, IProgressInfor* progress)
{
    // Tens of MiB on a large volume in small clusters: filled in place, not grown piece by
    // piece. The size comes from the boot sector, so the room set aside stops at the largest a
    // volume FAT32 can take over needs (2 TiB in 512-byte clusters); more grows as it is read.
    const std::uint64_t bytes = NtfsBitmapBytes(volume);
    std::vector<std::uint8_t> bits;
    bits.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kLargestReserve)));
    const ClusterBitmapRead result = ReadClusterBitmap(volume, [&](std::span<const std::uint8_t> piece) {
        bits.insert(bits.end(), piece.begin(), piece.end());
        if (progress)
            progress->SetFraction(static_cast<float>(static_cast<double>(bits.size()) / static_cast<double>(bytes)));
    });
    // A volume that is not NTFS also gives nullopt, but without a warning.
    if (result == ClusterBitmapRead::kMissing)
        LogWarning("the NTFS allocation bitmap is missing or short");
    else if (result == ClusterBitmapRead::kUnreadable)
        LogWarning("the NTFS allocation bitmap cannot be read");
    if (result != ClusterBitmapRead::kRead)
        return std::nullopt;
    return NtfsClusterMap(std::move(bits), NtfsClusterCount(volume), volume.clusterSize / 512);
}

bool NtfsClusterMap::AllFree(std::uint64_t first, std::uint64_t count) const
{
    // Stops at the first cluster in use; a count of zero gives true.
    for (std::uint64_t c = first; c < first + count; ++c) {
        if (InUse(c))
            return false;
    }
    return true;
}
