/*
 * Refuses NTFS volumes whose layout FAT32 cannot take over or that Windows did not leave at rest.
 * The three checks are independent and share no state: each returns silently when it finds nothing
 * against the volume, and otherwise logs and throws through Refuse. The hibernation check walks
 * the file tree, so the root's children must be loaded before it runs.
 */
#include "convert/volume_checks.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "convert/progress.h"
#include "log/log.h"
#include "ntfs/attr_kinds.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

constexpr std::uint32_t kMaxFatClusterBytes = 64 * 1024;
constexpr std::uint32_t kSectorBytes = 512;
constexpr std::size_t kVolumeInfoFlags = 0x0A;  // u16 in the VOLUME_INFORMATION value
constexpr std::uint16_t kVolumeDirty = 0x0001;

constexpr const char* kNotAtRest =
    "Please start Windows and shut it down fully (hold Shift while choosing Shut down, or turn off Fast "
    "Startup), or check the volume with chkdsk, and try again.";

[[noreturn]] void Refuse(const std::string& message)
{
    LogError("%s", message.c_str());
    throw SimpleException(message, 1);
}

}  // namespace

void CheckNtfsGeometry(const CNTFSVolume& volume)
{
    char text[512];
    // Comes first, as the sizes tested below mean something only for a recognised volume.
    if (!volume.IsRecognised())
        Refuse("This volume is not NTFS, or its boot sector is damaged; it cannot be converted to FAT32.");
    if (volume.sectorSize != kSectorBytes) {
        std::snprintf(text, sizeof text,
                      "The sectors of this volume are %u bytes; FAT32 conversion needs 512-byte sectors.",
                      static_cast<unsigned>(volume.sectorSize));
        Refuse(text);
    }
    // Clusters of exactly 64 KiB pass; 128 KiB is refused.
    if (volume.clusterSize > kMaxFatClusterBytes) {
        std::snprintf(text, sizeof text,
                      "The clusters of this volume are %u KiB; FAT32 clusters can be at most 64 KiB.",
                      static_cast<unsigned>(volume.clusterSize / 1024));
        Refuse(text);
    }
}

void CheckCleanShutdown(CFileRecord& volumeRecord)
{
    auto* info = static_cast<CAttr_VolInfo*>(volumeRecord.attrLists[AttrListIndex(ntfs::kTypeVolInfo)].FindFirstEntry());
    if (!info)
        return;
    // The flags may be missing when the value is too short; like an absent attribute, that does
    // not refuse the volume.
    auto flags = info->Value().GetU16(kVolumeInfoFlags);
    if (flags && (*flags & kVolumeDirty))
        Refuse(std::string("This NTFS volume was not closed cleanly (it is marked dirty); converting it would lose "
                           "data.\n") + kNotAtRest);
}

void CheckNotHibernated(FILE_ITEM* root)
{
    // Only the root's direct children are looked at, not deeper directories.
    for (FILE_ITEM* node = root->child; node; node = node->next) {
        std::u16string name = node->Key().GetFileName();
        if (name.size() != 12 || node->IsDirectory())
            continue;
        bool match = true;
        // The range test precedes tolower, which is defined only for unsigned char values and EOF.
        // Case is ignored, so HIBERFIL.SYS matches too.
        for (std::size_t i = 0; i < 12 && match; ++i)
            match = name[i] < 0x80 && std::tolower(name[i]) == "hiberfil.sys"[i];
        if (!match)
            continue;
        CAttrBase* data = node->record->FindUnnamedData();
        char magic[4] = {};
        std::uint32_t actual = 0;
        // A file without readable data, or with fewer than four bytes, ends the check without
        // refusing.
        if (!data || !data->ReadData(0, magic, sizeof magic, &actual) || actual != sizeof magic)
            return;
        // The file's presence alone is no reason to refuse; its first four bytes must be one of
        // these marks, in either case. A file starting with zeros passes.
        for (const char* mark : {"hibr", "wake", "rstr"}) {
            if (strncasecmp(magic, mark, 4) == 0)
                Refuse(std::string("Windows left this volume hibernated (Fast Startup); converting it would lose "
                                   "data.\n") + kNotAtRest);
        }
    }
}
