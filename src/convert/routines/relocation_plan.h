// Planning a conversion whose FAT clusters are larger than the NTFS clusters: which files
// hold data where, how much of it sits at each offset from the FAT cluster grid, and how many
// FAT clusters the converted volume will need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/model/file_tree.h"
#include "convert/routines/relocation_runs.h"
#include "fat/cluster_bitmap.h"

// One file of the tree as the relocation sees it, in tree order.
struct RelocFile {
    FILE_ITEM* node = nullptr;
    // The non-resident unnamed $DATA, which gets the final runs (null in tests of the walks).
    CAttrNonResident* data = nullptr;
    // The file has no unnamed $DATA at all: logged by the walks and passed over.
    bool noData = false;
    // Where the data lies now, in NTFS clusters; written back into `data` once it is final.
    RunList runs;
    // A further name of the file at `original`: FAT has no hard links, so it gets a copy of
    // that file's data once the data has found its final place.
    bool linkCopy = false;
    std::size_t original = 0;
    // The bytes of the data NTFS reads as they lie (its valid length): what moves past them
    // goes as zeros.
    std::uint64_t validBytes = UINT64_MAX;
};

// Every file of the tree with non-resident data or with no unnamed $DATA, in tree order. The
// runs are checked and cut to the data size first (a refusal comes before any write).
std::vector<RelocFile> CollectFiles(FILE_ITEM* root, std::uint64_t volumeClusters, TreeWalkProgress* walk = nullptr);

// Logs the file that has no unnamed $DATA; the walks pass over it.
void WarnNoData(const RelocFile& file);

// The offset of a run from the FAT cluster grid: where its group starts within a FAT cluster
// when the grid begins at NTFS cluster 0.
std::uint32_t RunOffset(const DataRun_Entry& run, std::uint32_t ratio);

// Marks every cluster of file data in `used` and adds each run's length to histogram[its
// offset from a grid of `ratio` clusters]. Refuses a file whose data shares clusters with
// another file's.
void MarkFileClusters(const std::vector<RelocFile>& files, UsedClusters& used, std::uint32_t ratio,
                      std::vector<std::uint64_t>& histogram);

// The offset holding the most data; the lowest of equal ones.
std::uint32_t ChooseGridOffset(const std::vector<std::uint64_t>& histogram);

// FAT clusters all file data will need (link copies included); adds to `outside` the NTFS
// clusters of data that lie before or after the data area.
std::uint64_t CountDataClusters(const std::vector<RelocFile>& files, const NBitmap& bitmap, std::uint64_t& outside);

// FAT clusters the link copies will take.
std::uint64_t CountLinkCopyClusters(const std::vector<RelocFile>& files, std::uint32_t ratio);

// Sibling lists of the tree: the root's and every non-empty directory listing. One spare FAT
// cluster is planned for each.
std::uint64_t CountSiblingLists(FILE_ITEM* root, TreeWalkProgress* walk = nullptr);
