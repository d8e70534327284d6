// The conversion's side of the undo file: how much room it takes, its chain, and what it holds.
// Only conversions that keep the cluster size keep one: every file's data then stays where
// NTFS has it, and what the conversion overwrites lies in front of FAT cluster 3.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "convert/undo/undo_format.h"
#include "fat/boot_record.h"

// Data from this FAT cluster on stays where NTFS has it; what lies in front of it (the boot
// area, the FATs, the root's first cluster) is overwritten.
inline constexpr std::uint32_t kFirstKeptCluster = 3;

class CVolumeDevice;
class IProgressInfor;
class NFat;
class NtfsClusterMap;
struct FILE_ITEM;

class UndoKeeper {
public:
    UndoKeeper(NFat& fat_, const NtfsClusterMap& ntfsUse_) : fat(fat_), ntfsUse(ntfsUse_) {}

    // Planning, after the data chains are planned and before anything is written. `moving`:
    // the sectors of data that will move (at most `movingClusters` clusters); `dirClusters`:
    // the directories to be written; `need`: the clusters the conversion writes and `ntfsFree`
    // those free in both file systems; `heldClusters`: those NTFS uses that hold no file's data
    // (the chain will cover them). Sets Refusal() when no undo file can be kept.
    void Plan(const std::vector<SectorRun>& moving, std::uint64_t movingClusters, std::uint64_t dirClusters,
              std::uint64_t need, std::uint64_t ntfsFree, std::uint64_t heldClusters);
    const std::string& Refusal() const { return refusal; }
    std::uint64_t Bytes() const;
    // The clusters it takes that NTFS does not use (the journal must leave them alone).
    std::uint64_t NewClusters() const { return chainHead.size(); }

    // While NTFS's clusters are held: links the planned header and payload clusters and every
    // held cluster into one chain and gives `node` (the root's entry NTFSUNDO.BIN) its extent.
    // `chainHeld(last)` links the held clusters behind `last` and returns how many there were.
    template <class ChainHeld>
    void Allocate(FILE_ITEM& node, ChainHeld&& chainHeld);

    // Moves the conversion makes, and the directory clusters it writes, recorded as they happen.
    std::vector<MovedRun> moves;
    std::map<std::uint32_t, std::uint64_t> directorySums;
    // FAT cluster 2 (the root's first) sector by sector: the undo writes over part of it.
    std::vector<std::uint64_t> rootSectorSums;
    // Notes a directory cluster as it is written.
    void ObserveDirectory(std::uint32_t cluster, const std::uint8_t* bytes, std::size_t size);

    // Once the directories are written (their sums in directorySums) and the FAT is final:
    // writes the payload and then the header, flushes, and reads both back. Throws
    // SimpleException on any failure.
    void Write(CVolumeDevice& device);

    // The sectors the NTFS volume's state rests on (NtfsStateRuns), set before Plan: the
    // payload keeps their sums.
    std::vector<StateRun> ntfsState;

private:
    void LinkHead();
    void SetExtent(FILE_ITEM& node, std::uint64_t covered);
    // The tables the payload begins with: saved and moved sectors, directory sums, the FAT's sum.
    UndoTables Tables(CVolumeDevice& device, const BootGeometry& g) const;
    std::vector<SavedExtent> Saved(const std::vector<SectorRun>& moving) const;

    NFat& fat;
    const NtfsClusterMap& ntfsUse;
    std::string refusal;
    std::vector<std::uint32_t> chainHead;  // header cluster, then the payload clusters
    std::uint64_t covered = 0;             // NTFS's clusters the chain holds
    std::uint64_t plannedPayloadBytes = 0;
};

template <class ChainHeld>
void UndoKeeper::Allocate(FILE_ITEM& node, ChainHeld&& chainHeld)
{
    LinkHead();
    SetExtent(node, chainHeld(chainHead.back()));
}

// The root entry of the undo file (short name only; hidden, system, read-only), to be linked
// into the root's listing: `record` is an empty record the tree owns.
FILE_ITEM* NewUndoFileItem(FILE_ITEM* root);

// Why the root's listing cannot take NTFSUNDO.BIN (a file of that short name is there); empty
// when it can. Needs the FAT names assigned.
std::string UndoNameRefusal(FILE_ITEM* root);
