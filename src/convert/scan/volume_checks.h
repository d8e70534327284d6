// Refusals of whole volumes, all before anything is written: what FAT32 cannot describe, and
// volumes whose NTFS is not at rest (converting those would lose data).
#pragma once

#include <string>

#include "convert/model/file_tree.h"

class CNTFSVolume;
class CFileRecord;

// Something the volume says cannot be read as it should (`what`): converting would lose files.
[[noreturn]] void RefuseDamagedVolume(const std::string& what);

// The sectors FAT32 covers, from those the device holds and those NTFS's boot sector counts
// (its backup boot sector follows them): the NTFS volume's own, never more than the device,
// and at most FAT32's 32-bit count, which may leave out only the backup boot sector. Refused
// when NTFS keeps data in a sector FAT32 cannot count.
std::uint64_t FatVolumeSectors(std::uint64_t deviceSectors, std::uint64_t ntfsSectors);

// Not NTFS, or sectors other than 512 bytes. Clusters above FAT32's 64 KiB are fine: each
// becomes several FAT32 clusters.
void CheckNtfsGeometry(const CNTFSVolume& volume);

// Windows did not close the volume cleanly: its journal holds changes not yet applied, or
// Windows marked the volume dirty (to be checked before it is used again). A dirty mark beside
// an emptied journal is another system's tool asking for that check, and is only logged.
void CheckCleanShutdown(CFileRecord& volumeRecord);

// A hiberfil.sys in the root that holds a hibernation image (Windows "Fast Startup").
void CheckNotHibernated(FILE_ITEM* root);
