// Which names each folder's index holds, in index order. A file has one entry per name: its
// Win32 name (or the one Win32+DOS name) and its DOS name when that differs. The root also
// lists the volume's own files ($MFT, $Bitmap, ...). Kept as one array for all folders so
// a million files cost a few bytes each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/build/ntfs_build.h"
#include "ntfs/build/upcase_table.h"

// An entry: a node's name (node << 1, | 1 for the DOS name) or, with kSystemEntry set, a
// system file by record number.
inline constexpr std::uint32_t kSystemEntry = 0x80000000;

struct FolderEntries {
    std::vector<std::uint32_t> start;    // per node: its entries are items[start[n], start[n + 1])
    std::vector<std::uint32_t> items;
};

// The name of a system file listed in the root, by record number.
std::u16string_view SystemFileName(std::uint32_t record);
// The records of the system files the root lists.
inline constexpr std::uint32_t kRootSystemFiles[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11};

// The name an entry stands for.
std::u16string_view EntryName(const std::vector<NtfsBuildNode>& nodes, std::uint32_t item);

// Groups and sorts; `refusal` names the folder and the names when two entries of one folder
// are the same name.
FolderEntries SortFolderEntries(const std::vector<NtfsBuildNode>& nodes, const UpcaseTable& upcase,
                                std::string& refusal);
