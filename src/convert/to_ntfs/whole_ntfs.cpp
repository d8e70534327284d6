/*
 * Judges an NTFS volume by running the project's own NTFS parser over it while a chosen boot
 * sector takes the place of sector 0. The checks go from the boot sector to $MFT, then its mirror,
 * then the root folder, and each relies on what the one before established. The first that fails
 * ends the chain, and its text, worded to follow the volume's name, is the result; an empty string
 * means that all passed.
 */
#include "convert/to_ntfs/whole_ntfs.h"

#include <cstring>
#include <vector>

#include "device/volume_device.h"
#include "ntfs/directory.h"
#include "ntfs/file_record.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/le.h"

namespace {

// The device as it reads with `boot` in sector 0; it writes nothing.
class CBootInPlace final : public CVolumeDevice {
public:
    CBootInPlace(CVolumeDevice& device_, const BootSectorBytes& boot_) : device(device_), boot(boot_) {}

    // The real read comes first and the boot bytes are laid over its start, so a read of sectors 0
    // to 7 gives one replaced sector and seven from the device.
    bool ReadSectors(void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        if (!device.ReadSectors(buffer, sector, count))
            return false;
        if (sector == 0 && count > 0)
            std::memcpy(buffer, boot.data(), boot.size());
        return true;
    }
    bool ReadBackSectors(void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        return ReadSectors(buffer, sector, count);
    }
    bool WriteSectors(const void*, std::uint64_t, std::uint64_t) override { return false; }
    bool Flush() override { return true; }
    std::uint64_t GetSectorCount() override { return device.GetSectorCount(); }
    bool Open() override { return true; }
    bool Close() override { return true; }

private:
    CVolumeDevice& device;
    const BootSectorBytes& boot;
};

// One MFT record at byte `offset`, fixed up; false when it is no record.
bool ReadRecordAt(CNTFSVolume& volume, std::uint64_t offset, std::vector<unsigned char>& record)
{
    record.assign(volume.fileRecordSize, 0);
    if (offset % kSectorSize != 0 ||
        !volume.device->ReadSectors(record.data(), offset / kSectorSize, volume.fileRecordSize / kSectorSize))
        return false;
    // The signature is tested on the raw bytes, so fixups run only on a buffer that claims to be a
    // record.
    return std::memcmp(record.data(), "FILE", 4) == 0 &&
           volume.ApplyFixups(record.data(), record.size(), volume.fileRecordSize / volume.sectorSize);
}

// $MFTMirr holds the first records of $MFT as they are: a driver refuses a volume whose copy
// differs (or cannot be read), since the copy is what repairs $MFT.
std::string MirrorFault(CNTFSVolume& volume, const BootSectorBytes& boot)
{
    const std::uint64_t mirrorCluster = ByteView(boot.data(), boot.size()).u64(ntfs::kBootMftMirrCluster);
    std::uint64_t mirrorOffset = 0;
    // Without the overflow test, cluster 2^61 with 4096-byte clusters would wrap to offset 0 and
    // the mirror would be looked for there.
    if (__builtin_mul_overflow(mirrorCluster, std::uint64_t {volume.clusterSize}, &mirrorOffset))
        return "its $MFTMirr lies outside the volume";
    std::vector<unsigned char> original, copy;
    for (std::uint32_t n = 0; n < ntfs::kMirroredRecords; ++n) {
        // Record n lies at the same distance from both starts: with 1024-byte records, record 3 is
        // 3072 bytes in.
        const std::uint64_t at = std::uint64_t {n} * volume.fileRecordSize;
        if (!ReadRecordAt(volume, volume.mftOffset + at, original))
            return "its $MFT record " + std::to_string(n) + " cannot be read";
        if (!ReadRecordAt(volume, mirrorOffset + at, copy))
            return "its $MFTMirr cannot be read";
        const ByteView view(original.data(), original.size());
        const std::uint32_t used = view.u32(ntfs::kRecordBytesInUse);
        // The size in use comes from the disk, so it is bounded before it serves as the compare
        // length. Bytes behind it may differ without being a fault.
        if (used > original.size() || std::memcmp(original.data(), copy.data(), used) != 0)
            return "its $MFTMirr does not match $MFT (record " + std::to_string(n) + ")";
    }
    return {};
}

std::string RootFault(CNTFSVolume& volume)
{
    CFileRecord root(&volume);
    root.attrMask = ntfs::kMaskRootDir | ntfs::kMaskBitmap;
    if (!root.ParseFileRecord(ntfs::kRecordRoot) || !root.ParseAttrs() || !root.IsDirectory() ||
        root.attrLists[AttrListIndex(ntfs::kTypeIndexRoot)].FindFirstEntry() == nullptr)
        return "its root folder cannot be read";
    // The entries themselves are ignored; the walk is made for what it records in the damage.
    IndexDamage damage;
    ForEachIndexEntry(root, [](CIndexEntry&) { return true; }, &damage);
    if (damage)
        return "its root folder cannot be read (" + damage.detail + ")";
    return {};
}

}  // namespace

std::string WholeNtfsFault(CVolumeDevice& device, const BootSectorBytes& boot)
{
    if (!IsWholeNtfsBootSector(boot))
        return "its boot sector is not a whole NTFS boot sector";
    // Declared before the volume, which keeps a pointer to it, and so destroyed after it.
    CBootInPlace view(device, boot);
    CNTFSVolume volume(&view);
    if (!volume.IsRecognised())
        return "its boot sector is not one NTFS can use";
    if (!volume.mftRecord || !volume.mftData)
        return "its $MFT cannot be read";
    if (std::string why = MirrorFault(volume, boot); !why.empty())
        return why;
    return RootFault(volume);
}
