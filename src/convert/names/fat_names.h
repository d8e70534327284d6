// The names each file and folder gets in its FAT directory: the 8.3 name NTFS keeps where it
// has one, a generated alias otherwise, and the long name wherever the short one cannot show it.
#pragma once

#include <cstdint>

#include "convert/model/file_tree.h"

// A FAT directory holds at most this many 32-byte entries (2 MiB).
inline constexpr std::uint32_t kMaxDirectoryEntries = 65536;

// Sets shortName, caseFlags and longName on every node below the root, and refuses a folder
// FAT32 cannot hold: names equal but for letter case, or more entries than one FAT folder can
// take. `hasLabel`: the root directory will begin with a volume-label entry. Each node ticks
// `walk` when there is one.
void AssignFatNames(FILE_ITEM* root, bool hasLabel, TreeWalkProgress* walk = nullptr);

// Bytes of the directory entries one node produces: long-name entries and the short entry.
std::uint32_t EntrySetBytes(const FILE_ITEM& node);

// Bytes of one directory: the label or the dot entries, every entry set, the end mark.
std::uint64_t DirectoryBytes(const FILE_ITEM* first, bool isRoot, bool hasLabel);
