#include "fat/boot_record.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/encoded.h"
#include "device/volume_device.h"
#include "fat/fs_info.h"
#include "log/log.h"
#include "platform/civil_time.h"
#include "platform/le.h"
#include "platform/local_time.h"

using namespace fat32;

namespace {

constexpr std::uint8_t kJump[3] = {0xEB, 0x58, 0x90};
constexpr char kOemName[8] = {'M', 'S', 'D', 'O', 'S', '5', '.', '0'};
constexpr char kFsType[8] = {'F', 'A', 'T', '3', '2', ' ', ' ', ' '};

bool IsPowerOfTwo(std::uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

BootLayout BuildBootRecord(std::uint32_t sectorsPerCluster, std::uint32_t totalSectors,
                           std::uint16_t sectorsPerTrack, std::uint16_t heads,
                           std::uint16_t bytesPerSector, std::uint32_t extraReserved,
                           std::span<std::uint8_t, kSectorBytes> record, const VolumeLabel& label)
{
    std::fill(record.begin(), record.end(), std::uint8_t {0});
    const std::uint32_t spc = sectorsPerCluster;
    // The FAT size rule counts 128 entries per sector and the sectors-per-cluster field is one
    // byte holding a power of two: anything else cannot be written as FAT32 here.
    if (bytesPerSector != kSectorBytes || !IsPowerOfTwo(spc) || spc > kMaxSectorsPerCluster)
        return BootLayout::Unsupported;

    // Smallest F with 128 F >= (T - 16 - 2 F) / spc + 2: one entry per cluster plus the two
    // reserved entries, two FATs and 16 reserved sectors.
    // The numerator is kept wide: in 32 bits it wraps for the last few sectors below 2 TiB and
    // yields a one-sector FAT.
    const std::int64_t numerator = std::int64_t {totalSectors} + 2 * spc - kMinReservedSectors;
    const std::int64_t divisor = kFatEntriesPerSector * spc + 2;
    const auto fatSize = static_cast<std::uint32_t>(numerator <= 0 ? 0 : (numerator + divisor - 1) / divisor);

    // Pad the reserved area so that the data area starts on a cluster boundary of the volume,
    // then shift it by the extra sectors the caller asked for.
    const std::uint32_t remainder = (kFatCopies * fatSize + kMinReservedSectors) % spc;
    std::uint32_t reserved = kMinReservedSectors + (remainder > 0 ? spc - remainder : 0);
    reserved += extraReserved;
    if (reserved > 0xFFFF)
        return BootLayout::Unsupported;
    const std::uint32_t firstData = reserved + kFatCopies * fatSize;
    // A volume too small to hold even the reserved area and the FATs.
    if (firstData > totalSectors)
        return BootLayout::Unsupported;
    const std::uint32_t clusters = (totalSectors - firstData) / spc;

    ByteWriter w(record.data(), record.size());
    w.bytesAt(kBootJump, kJump, sizeof kJump);
    w.bytesAt(kBootOemName, kOemName, sizeof kOemName);
    w.u16(kBootBytesPerSector, bytesPerSector);
    w.u8(kBootSectorsPerCluster, static_cast<std::uint8_t>(spc));
    w.u16(kBootReservedSectors, static_cast<std::uint16_t>(reserved));
    w.u8(kBootFatCount, kFatCopies);
    w.u8(kBootMedia, kBootMediaFixed);
    w.u16(kBootSectorsPerTrack, sectorsPerTrack);
    w.u16(kBootHeads, heads);
    w.u32(kBootTotalSectors, clusters * spc + firstData);
    w.u32(kBootFatSize, fatSize);
    w.u32(kBootRootCluster, kFirstDataCluster);
    w.u16(kBootFsInfoSector, kFsInfoSector);
    w.u16(kBootBackupSector, kBackupBootSector);
    w.u8(kBootDriveNumber, kBootDriveHardDisk);
    w.u8(kBootSignature29, kBootExtendedSignature);
    w.bytesAt(kBootFsType, kFsType, sizeof kFsType);
    CheckEncoded(w, "the boot record");

    if (clusters > kMaxClusters)
        return BootLayout::TooManyClusters;

    w.u32(kBootSerial, MakeVolumeSerial(CurrentLocalTime()));
    w.bytesAt(kBootLabel, label.data(), label.size());
    w.u16(kBootSignature, kBootSignatureValue);
    CheckEncoded(w, "the boot record");
    return BootLayout::Accepted;
}

void SetBootRecordLabel(std::span<std::uint8_t, kSectorBytes> record, const VolumeLabel& label)
{
    ByteWriter w(record.data(), record.size());
    w.bytesAt(kBootLabel, label.data(), label.size());
    CheckEncoded(w, "the boot record's label");
}

BootGeometry ReadBootGeometry(std::span<const std::uint8_t, kSectorBytes> record)
{
    ByteView v(record.data(), record.size());
    BootGeometry g;
    g.bytesPerSector = v.u16(kBootBytesPerSector);
    g.sectorsPerCluster = v.u8(kBootSectorsPerCluster);
    g.reservedSectors = v.u16(kBootReservedSectors);
    g.fatCount = v.u8(kBootFatCount);
    g.rootEntries = v.u16(kBootRootEntries);
    g.totalSectors = v.u16(kBootTotalSectors16);
    if (g.totalSectors == 0)
        g.totalSectors = v.u32(kBootTotalSectors);
    g.fatSize = v.u16(kBootFatSize16);
    if (g.fatSize != 0) {
        // FAT12 and FAT16 differ only in how many clusters there are.
        g.type = g.ClusterCount() < kMinFat16Clusters ? FatType::kFat12 : FatType::kFat16;
        return g;
    }
    g.fatSize = v.u32(kBootFatSize);
    g.rootCluster = v.u32(kBootRootCluster);
    g.fsInfoSector = v.u16(kBootFsInfoSector);
    g.backupSector = v.u16(kBootBackupSector);
    const std::uint16_t extFlags = v.u16(kBootExtFlags);
    g.mirroringOff = (extFlags & kExtFlagsNoMirroring) != 0;
    g.activeFat = g.mirroringOff ? extFlags & kExtFlagsActiveFat : 0;
    return g;
}

std::optional<BootGeometry> CheckedBootGeometry(std::span<const std::uint8_t, kSectorBytes> record)
{
    const BootGeometry g = ReadBootGeometry(record);
    if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || !IsPowerOfTwo(g.bytesPerSector) ||
        !IsPowerOfTwo(g.sectorsPerCluster) || g.reservedSectors == 0 || g.fatCount == 0 || g.fatSize == 0)
        return std::nullopt;
    const std::uint64_t firstData = std::uint64_t {g.reservedSectors} + std::uint64_t {g.fatCount} * g.fatSize + g.RootDirSectors();
    if (g.totalSectors <= firstData)
        return std::nullopt;
    // Entries 0 and 1 are reserved: the FAT holds ClusterCount() + 2 entries.
    const std::uint64_t entries = std::uint64_t {g.ClusterCount()} + 2;
    if (entries * static_cast<unsigned>(g.type) > std::uint64_t {g.fatSize} * g.bytesPerSector * 8)
        return std::nullopt;
    return g;
}

std::optional<BootGeometry> CheckedFat32Geometry(std::span<const std::uint8_t, kSectorBytes> record,
                                                 std::uint64_t volumeSectors)
{
    if (ByteView(record.data(), record.size()).u16(kBootSignature) != kBootSignatureValue)
        return std::nullopt;
    const std::optional<BootGeometry> g = CheckedBootGeometry(record);
    // Its FAT is read 128 entries to a sector.
    if (!g || g->type != FatType::kFat32 || g->rootEntries != 0 || g->bytesPerSector != kSectorBytes ||
        g->ClusterCount() == 0 || g->totalSectors > volumeSectors)
        return std::nullopt;
    return g;
}

bool FlushBootRecord(std::span<const std::uint8_t, kSectorBytes> record, CVolumeDevice& device,
                     std::span<const std::uint32_t> fatTable)
{
    // Sector 0 goes last: until it is written the volume still starts with the NTFS boot
    // sector, and once it is, everything it describes is already there. Every write before it
    // must have landed, or sector 0 would describe a volume that is not there.
    const BootGeometry g = ReadBootGeometry(record);
    if (!device.WriteSectors(record.data(), g.backupSector, 1)) {
        LogWarning("Don't write backup boot sector to %d sector", static_cast<int>(g.backupSector));
        return false;
    }
    BootRecord fsInfo;
    BuildFsInfo(record, fatTable, fsInfo);
    if (!device.WriteSectors(fsInfo.data(), g.backupSector + g.fsInfoSector, 1) ||
        !device.WriteSectors(fsInfo.data(), g.fsInfoSector, 1)) {
        LogWarning("Don't write FSInfo sector");
        return false;
    }
    if (!device.Flush())
        return false;
    return device.WriteSectors(record.data(), 0, 1);
}

std::uint32_t MakeVolumeSerial(const LocalTime& t)
{
    const auto low = static_cast<std::uint16_t>((t.month + t.second) * 256 + t.milliseconds + t.day);
    const auto high = static_cast<std::uint16_t>(t.hour * 256 + t.minute + t.year);
    return (std::uint32_t {high} << 16) | low;
}

LocalTime CurrentLocalTime()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    const std::int64_t seconds = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
    const CivilTime local = CivilFromSeconds(UtcToLocalSeconds(seconds).value_or(seconds));
    LocalTime t;
    t.year = static_cast<int>(local.year);
    t.month = local.month;
    t.day = local.day;
    t.hour = local.hour;
    t.minute = local.minute;
    t.second = local.second;
    t.milliseconds = static_cast<int>(milliseconds - seconds * 1000);
    return t;
}
