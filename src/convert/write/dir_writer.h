// Writing the FAT32 directories of the file tree: for each directory one cluster chain holding
// the label or dot entries, an entry set (long-name entries, then the short entry) per child,
// and the end mark.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "convert/model/file_tree.h"
#include "fat/ifat.h"
#include "fat/layout.h"

// Writes the directory listing `first` (and every directory below it) and returns its first
// cluster. Called with the tree's root node it writes the root directory, starting with the
// label entry when there is a label.
std::uint32_t WriteDirectory(FILE_ITEM* first, IFat& fat, FILE_ITEM* dir, FILE_ITEM* parent,
                             const std::optional<fat32::VolumeLabel>& label);

// Clusters of the directory listing `first`; with `recurse` also those of every directory
// below it. Called with the root node it counts the root directory (with a label entry when
// `hasLabel`).
std::uint64_t CountDirClusters(FILE_ITEM* first, std::uint32_t clusterBytes, bool recurse, bool hasLabel = false);

using DirEntry = std::span<std::uint8_t, fat32::kDirEntryBytes>;

// The short entry of a node: its FAT name, the attributes and times of its name's key.
std::uint8_t BuildShortEntry(const FILE_ITEM& node, DirEntry entry, std::uint32_t firstCluster, std::uint32_t size);
void BuildLongEntry(DirEntry entry, const char16_t* characters, std::size_t count, std::uint8_t ordinal,
                    std::uint8_t checksum);
// The node's whole entry set: long-name entries (front-most carries 0x40) then the short one.
std::vector<std::uint8_t> BuildEntrySet(const FILE_ITEM& node, std::uint32_t firstCluster, std::uint32_t size);
void BuildDotEntries(std::uint32_t firstCluster, const FILE_ITEM& dir, std::uint32_t parentCluster, DirEntry dot,
                     DirEntry dotdot);
void BuildLabelEntry(CFileRecord& root, DirEntry entry, const fat32::VolumeLabel& label);

// Collects one directory's bytes into its chain, writing each cluster as it fills.
class DirClusterWriter {
public:
    void Start(IFat& fat, std::uint32_t clusters);
    void Append(const std::uint8_t* bytes, std::size_t length);
    void Flush();

    std::vector<std::uint32_t> chain;
    std::vector<std::uint8_t> buffer;
    std::uint32_t clusterBytes = 0;
    std::size_t used = 0;
    IFat* fat = nullptr;
    std::size_t index = 0;
};
