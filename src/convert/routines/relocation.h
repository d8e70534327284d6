// The conversion when the FAT32 cluster has to be larger than the NTFS cluster: the grid of
// the new FAT clusters is laid where most data already fits it, and every piece of a file that
// is split, off the grid or outside the data area moves into whole FAT clusters of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "convert/routines/conversion_routine.h"
#include "convert/model/file_tree.h"
#include "convert/model/progress.h"
#include "convert/routines/relocation_plan.h"
#include "fat/boot_record.h"
#include "fat/cluster_bitmap.h"
#include "fat/layout.h"
#include "fat/ntfs_geometry.h"
#include "ntfs/cluster_map.h"

class CVolumeDevice;
class StagedFat;

// The relocation strategy. `boot` is a record BuildBootRecord accepted for the larger
// cluster; it is rebuilt for the chosen grid and gets the label and the root cluster.
// `sectorCount` is the volume's length in sectors. `ntfsUse`: the clusters the NTFS volume
// uses; null when unknown (then nothing counts as safe to write before the commit).
class RelocationRoutine : public IConversionRoutine {
public:
    RelocationRoutine(BootRecord& boot, std::uint64_t sectorCount, FILE_ITEM* root, CVolumeDevice& device,
                      const std::optional<fat32::VolumeLabel>& label, const NtfsGeometry& volume,
                      const NtfsClusterMap* ntfsUse);
    ~RelocationRoutine() override;

    ConversionPlan Plan() override;
    void PlanSafety(ConversionPlan& plan) override;
    StagedFat& Write() override;
    void CompleteTable() override;
    BootRecord& Record() override { return boot; }
    std::span<const std::uint32_t> Table() override;

private:
    void LayGrid();

    BootRecord& boot;
    std::uint64_t sectorCount;
    FILE_ITEM* root;
    CVolumeDevice& device;
    const std::optional<fat32::VolumeLabel>& label;
    NtfsGeometry volume;
    const NtfsClusterMap* ntfsUse;
    std::uint32_t ntfsSpc = 0;
    std::uint32_t ratio = 0;
    std::unique_ptr<NBitmap> bitmap;
    std::vector<RelocFile> files;
    std::vector<std::uint64_t> histogram;
    std::uint32_t best = 0;
    // FAT clusters the link copies, directories, resident files and spares take.
    std::uint64_t others = 0;
    std::unique_ptr<StagedFat> directories;
};

// Runs the routine above. Returns false when the gate stopped it (nothing written); throws
// SimpleException on refusal or failure.
bool ConvertWithRelocation(BootRecord& boot, std::uint64_t sectorCount, FILE_ITEM* root, CVolumeDevice& device,
                           const std::optional<fat32::VolumeLabel>& label, IProgressInfor* sink,
                           const NtfsGeometry& volume, const WriteGate& gate,
                           const NtfsClusterMap* ntfsUse = nullptr, CommitSafety* safety = nullptr);
