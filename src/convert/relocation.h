// The conversion when the FAT32 cluster has to be larger than the NTFS cluster: the grid of
// the new FAT clusters is laid where most data already fits it, and every piece of a file that
// is split, off the grid or outside the data area moves into whole FAT clusters of its own.
#pragma once

#include <cstdint>
#include <optional>

#include "convert/file_tree.h"
#include "convert/progress.h"
#include "convert/same_size.h"
#include "fat/boot_record.h"
#include "fat/cluster_bitmap.h"
#include "fat/layout.h"
#include "ntfs/cluster_map.h"

class CVolumeDevice;

// `boot` is a record BuildBootRecord accepted for the larger cluster; it is rebuilt here for
// the chosen grid and gets the label and the root cluster. `sectorCount` is the volume's
// length in sectors. Returns false when the gate stopped it (nothing written); throws
// SimpleException on refusal or failure. `ntfsUse`: the clusters the NTFS volume uses; null
// when unknown (then nothing counts as safe to write before the commit).
bool ConvertWithRelocation(BootRecord& boot, std::uint64_t sectorCount, FILE_ITEM* root, CVolumeDevice& device,
                           const std::optional<fat32::VolumeLabel>& label, ProgressInforAssist& progress,
                           const NtfsGeometry& volume, const WriteGate& gate,
                           const NtfsClusterMap* ntfsUse = nullptr, CommitSafety* safety = nullptr);
