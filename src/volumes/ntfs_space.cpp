#include <sys/statvfs.h>

#include <bit>
#include <vector>

#include "device/volume_device.h"
#include "ntfs/attr_base.h"
#include "ntfs/file_record.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "volumes/volume_space.h"

namespace {

// $Bitmap: one bit per cluster of the volume, set when the cluster is in use.
constexpr std::uint64_t kRecordBitmap = 6;
constexpr std::uint32_t kChunk = 1 << 20;

}  // namespace

std::optional<VolumeSpace> MountedSpace(const std::string& mountPoint)
{
    struct statvfs st {};
    if (::statvfs(mountPoint.c_str(), &st) != 0)
        return std::nullopt;
    return VolumeSpace {static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                        static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize};
}

std::optional<VolumeSpace> NtfsSpace(const std::string& path)
{
    CVolumeDevice device(path);
    if (!device.Open())
        return std::nullopt;
    CNTFSVolume volume(&device);
    if (!volume.IsRecognised())
        return std::nullopt;
    const std::uint64_t clusters = volume.totalSectors * volume.sectorSize / volume.clusterSize;

    CFileRecord record(&volume);
    record.attrMask = ntfs::kMaskMft;
    if (!record.ParseFileRecord(kRecordBitmap) || !record.ParseAttrs())
        return std::nullopt;
    CAttrBase* data = record.FindUnnamedData();
    if (!data || !data->IsDataRunOK() || data->GetDataSize() * 8 < clusters)
        return std::nullopt;

    std::vector<unsigned char> buffer(kChunk);
    std::uint64_t used = 0;
    for (std::uint64_t bit = 0; bit < clusters;) {
        std::uint64_t bytes = std::min<std::uint64_t>(kChunk, (clusters - bit + 7) / 8);
        std::uint32_t actual = 0;
        if (!data->ReadData(bit / 8, buffer.data(), static_cast<std::uint32_t>(bytes), &actual) || actual != bytes)
            return std::nullopt;
        for (std::uint64_t i = 0; i < bytes; ++i) {
            unsigned char b = buffer[i];
            // Bits past the last cluster of the final byte do not count.
            std::uint64_t left = clusters - bit - i * 8;
            if (left < 8)
                b &= static_cast<unsigned char>((1u << left) - 1);
            used += static_cast<unsigned>(std::popcount(b));
        }
        bit += bytes * 8;
    }
    return VolumeSpace {clusters * volume.clusterSize, (clusters - used) * volume.clusterSize};
}
