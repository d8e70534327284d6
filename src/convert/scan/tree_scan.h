// Loading the NTFS directory tree into FILE_ITEMs, refusing what FAT32 cannot hold before
// anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "convert/model/file_tree.h"
#include "convert/scan/reach_log.h"

class CNTFSVolume;
class CIndexEntry;
class IProgressInfor;

struct ScanState {
    explicit ScanState(CNTFSVolume* volume);

    CNTFSVolume* volume = nullptr;
    // Files met so far: a second name of one of them is a hard link.
    std::unordered_set<std::uint64_t> files;
    // Directories met so far: a damaged index that lists a directory twice (or an ancestor)
    // must not send the walk round in circles.
    std::unordered_set<std::uint64_t> directories;
    // What FAT32 cannot keep and the conversion leaves behind ("path: what"), Windows' System
    // Volume Information folder included.
    std::vector<std::string> dropped;
    // Every name the walk took or left out, for the audit of what it did not reach.
    ReachLog reach;
    unsigned depth = 0;
    // Files and directories taken into the tree (every name of a file counts).
    std::uint32_t fileCount = 0;
    std::uint32_t directoryCount = 0;

    // Progress: each record read moves `progress` (0 to 1) by 1 / expected, so the bar moves
    // evenly however deep the tree; reported at most about a thousand times.
    IProgressInfor* progress = nullptr;
    std::uint64_t expected = 0;
    std::uint64_t seen = 0;
    std::uint64_t nextReport = 0;
};

// How many file records the MFT's bitmap marks in use: what a scan reads, near enough; 0 when
// the bitmap cannot be read (the scan then reports no progress of its own).
std::uint64_t CountRecordsInUse(CNTFSVolume& volume);

// The tree's root: a node owning the root directory's record, parsed with its index. Throws
// SimpleException when the record cannot be read or parsed.
FILE_ITEM* LoadRootDirectory(CNTFSVolume& volume);

// Appends every entry of the directory that survives the filters to node's listing,
// descending into subdirectories. Refusals are thrown as SimpleException.
void ScanDirectory(CFileRecord& directory, ScanState& state, FILE_ITEM* node);

// Copies the times and flags that the parent's index keeps into the record's own names.
void CopyIndexTimes(const CFileName& key, CFileRecord& record);

// Whether the runs of the record's data (or index allocation) cover its size; logged only.
bool CheckRunCoverage(CFileRecord& record);

// Deepest folder nesting the scan follows.
inline constexpr unsigned kMaxDirectoryDepth = 2048;
