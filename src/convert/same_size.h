// The conversion when the FAT32 cluster is the NTFS cluster: file data stays where it is and
// only gets FAT chains; what lies where the FATs go (or in the root's first cluster) moves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/file_tree.h"
#include "convert/progress.h"
#include "convert/undo_format.h"
#include "fat/fat_table.h"
#include "fat/layout.h"
#include "ntfs/attr_base.h"
#include "ntfs/cluster_map.h"

class CVolumeDevice;
struct CommitSafety;

// What a conversion routine found out while planning, before its first write.
struct ConversionPlan {
    std::uint32_t clusterBytes = 0;
    std::uint64_t clustersToMove = 0;  // relocated data and the copies hard links get
    std::uint64_t need = 0;            // clusters the writes need
    std::uint64_t freeClusters = 0;    // clusters free for them
    std::uint64_t totalClusters = 0;   // the data area
    std::uint64_t usedAfter = 0;       // clusters in use once converted
    // Everything before the commit lands where NTFS does not look: an interruption before the
    // commit leaves the NTFS volume whole.
    bool interruptible = false;
    // What is left free in both after those writes holds the journal of the commit.
    bool journal = false;
    // The undo file: the room it takes, or why the volume cannot keep one (empty when it can).
    std::uint64_t undoBytes = 0;
    std::string undoRefusal;
};

// Called after planning; false stops the routine before anything is written.
using WriteGate = std::function<bool(const ConversionPlan&)>;

// Returns false when the gate stopped it (nothing written); throws SimpleException on failure.
// `undoFile`: the root's entry NTFSUNDO.BIN when the conversion keeps an undo file (the plan
// gives its room either way when `ntfsUse` is known).
// `ntfsUse`: the clusters the NTFS volume uses; null when unknown (then nothing counts as safe
// to write before the commit).
bool ConvertSameClusterSize(std::span<const std::uint8_t, fat32::kSectorBytes> boot, CVolumeDevice& device,
                            FILE_ITEM* root, const std::optional<fat32::VolumeLabel>& label,
                            ProgressInforAssist& progress, const WriteGate& gate,
                            const NtfsClusterMap* ntfsUse = nullptr, CommitSafety* safety = nullptr,
                            FILE_ITEM* undoFile = nullptr);

// Data from this FAT cluster on stays where NTFS has it; what lies in front of it (the boot
// area, the FATs, the root's first cluster) is overwritten.
inline constexpr std::uint32_t kFirstKeptCluster = 3;

// The files whose data lies in front of FAT cluster 3, with the node that names each.
using RelocationSet = std::map<CAttrNonResident*, FILE_ITEM*>;

// Chains all file data that stays in place; returns the clusters of data lying in front of
// FAT cluster 3, and collects the files they belong to.
std::uint64_t PlanDataChains(FILE_ITEM* first, NFat& fat, RelocationSet& set);
std::uint64_t ChainDataRuns(NFat& fat, CSList<DataRun_Entry>& runs);
// `moves`, when given, receives every copy it makes, in sectors.
void RelocateOverlaps(NFat& fat, RelocationSet& set, std::vector<MovedRun>* moves = nullptr);
void CopyChainFromVolume(NFat& fat, std::uint32_t cur, std::uint64_t start, std::uint32_t count,
                         std::vector<MovedRun>* moves = nullptr);
void SetSingleRun(CAttrNonResident& attribute, NFat& fat, std::uint32_t first);
