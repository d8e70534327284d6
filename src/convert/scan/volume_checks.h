// Refusals of whole volumes, all before anything is written: what FAT32 cannot describe, and
// volumes whose NTFS is not at rest (converting those would lose data).
#pragma once

#include <string>

#include "convert/model/file_tree.h"

class CNTFSVolume;
class CFileRecord;

// Something the volume says cannot be read as it should (`what`): converting would lose files.
[[noreturn]] void RefuseDamagedVolume(const std::string& what);

// Not NTFS, clusters above 64 KiB, sectors other than 512 bytes.
void CheckNtfsGeometry(const CNTFSVolume& volume);

// Windows did not close the volume cleanly: its journal holds changes not yet applied, or
// Windows marked the volume dirty (to be checked before it is used again). A dirty mark beside
// an emptied journal is another system's tool asking for that check, and is only logged.
void CheckCleanShutdown(CFileRecord& volumeRecord);

// A hiberfil.sys in the root that holds a hibernation image (Windows "Fast Startup").
void CheckNotHibernated(FILE_ITEM* root);
