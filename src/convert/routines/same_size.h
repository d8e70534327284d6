// The conversion when the FAT32 cluster is the NTFS cluster: file data stays where it is and
// only gets FAT chains; what lies where the FATs go (or in the root's first cluster) moves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/routines/conversion_routine.h"
#include "convert/model/file_tree.h"
#include "convert/model/progress.h"
#include "convert/undo/undo_format.h"
#include "fat/fat_table.h"
#include "fat/layout.h"
#include "ntfs/attr_base.h"
#include "ntfs/cluster_map.h"

class CVolumeDevice;
class StagedFat;
class UndoKeeper;
struct CommitSafety;

// The files whose data lies in front of FAT cluster 3, with the node that names each.
using RelocationSet = std::map<CAttrNonResident*, FILE_ITEM*>;

// The same-cluster-size strategy: plans the chains over the data where it lies, then moves
// only what lies in front of FAT cluster 3, copies what hard links share and writes the rest.
// `undoFile`: the root's entry NTFSUNDO.BIN when the conversion keeps an undo file (the plan
// gives its room either way when `ntfsUse` is known). `ntfsUse`: the clusters the NTFS volume
// uses; null when unknown (then nothing counts as safe to write before the commit).
class SameClusterSizeRoutine : public IConversionRoutine {
public:
    SameClusterSizeRoutine(std::span<const std::uint8_t, fat32::kSectorBytes> boot, CVolumeDevice& device,
                           FILE_ITEM* root, const std::optional<fat32::VolumeLabel>& label,
                           const NtfsClusterMap* ntfsUse, FILE_ITEM* undoFile);
    ~SameClusterSizeRoutine() override;

    ConversionPlan Plan() override;
    void PlanSafety(ConversionPlan& plan) override;
    StagedFat& Write() override;
    BootRecord& Record() override { return record; }
    std::span<const std::uint32_t> Table() override;

    // The sectors the NTFS volume's state rests on (NtfsStateRuns): the undo file keeps their sums.
    std::vector<StateRun> ntfsState;

private:
    void PlanUndo(ConversionPlan& plan, std::uint64_t ntfsFree);
    void WriteData();
    StagedFat& WriteDirectories();

    CVolumeDevice& device;
    FILE_ITEM* root;
    const std::optional<fat32::VolumeLabel>& label;
    const NtfsClusterMap* ntfsUse;
    FILE_ITEM* undoFile;
    BootRecord record;
    std::unique_ptr<NFat> fat;
    RelocationSet set;
    std::uint64_t need = 0;
    std::uint64_t staleSectors = 0;  // written as zeros in place, past files' valid lengths
    bool interruptible = false;
    std::unique_ptr<UndoKeeper> undo;
    std::unique_ptr<StagedFat> directories;
};

// Runs the routine above; returns false when the gate stopped it (nothing written); throws
// SimpleException on failure.
bool ConvertSameClusterSize(std::span<const std::uint8_t, fat32::kSectorBytes> boot, CVolumeDevice& device,
                            FILE_ITEM* root, const std::optional<fat32::VolumeLabel>& label,
                            IProgressInfor* sink, const WriteGate& gate,
                            const NtfsClusterMap* ntfsUse = nullptr, CommitSafety* safety = nullptr,
                            FILE_ITEM* undoFile = nullptr);

// Chains all file data that stays in place; returns the clusters of data lying in front of
// FAT cluster 3, and collects the files they belong to.
std::uint64_t PlanDataChains(FILE_ITEM* first, NFat& fat, RelocationSet& set, TreeWalkProgress* walk = nullptr);
std::uint64_t ChainDataRuns(NFat& fat, CSList<DataRun_Entry>& runs);
// `moves`, when given, receives every copy it makes, in sectors.
void RelocateOverlaps(NFat& fat, RelocationSet& set, std::vector<MovedRun>* moves = nullptr);
// Only the first `keepBytes` bytes are copied; the rest of the clusters is written as zeros.
void CopyChainFromVolume(NFat& fat, std::uint32_t cur, std::uint64_t start, std::uint32_t count,
                         std::vector<MovedRun>* moves = nullptr, std::uint64_t keepBytes = UINT64_MAX);
// The bytes past each file's valid data length that stay where they lie (from FAT cluster 3 on;
// what lies in front moves and is zeroed as it is copied), written as zeros in place; returns
// the sectors written. StaleSectorsInPlace counts them without writing.
std::uint64_t ZeroStaleInPlace(FILE_ITEM* first, NFat& fat, CVolumeDevice& device);
std::uint64_t StaleSectorsInPlace(FILE_ITEM* first, NFat& fat);
void SetSingleRun(CAttrNonResident& attribute, NFat& fat, std::uint32_t first);
