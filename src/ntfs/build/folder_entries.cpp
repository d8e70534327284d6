/*
 * Builds the list of names for all folders in one flat array, using a counting pass, a prefix sum
 * and a placing pass. Each folder's slice is then sorted with the volume's upcase table and
 * checked for repeated names. Items are packed numbers instead of strings, and EntryName turns
 * them back into names for sorting and for later users. Node 0 is the root and must exist, since
 * the system files are placed in its slice.
 */
#include "ntfs/build/folder_entries.h"

#include <algorithm>

#include "platform/text.h"

std::u16string_view SystemFileName(std::uint32_t record)
{
    switch (record) {
    case 0: return u"$MFT";
    case 1: return u"$MFTMirr";
    case 2: return u"$LogFile";
    case 3: return u"$Volume";
    case 4: return u"$AttrDef";
    case 6: return u"$Bitmap";
    case 7: return u"$Boot";
    case 8: return u"$BadClus";
    case 9: return u"$Secure";
    case 10: return u"$UpCase";
    case 11: return u"$Extend";
    case 24: return u"$Quota";
    case 25: return u"$ObjId";
    case 26: return u"$Reparse";
    default: return u"";
    }
}

// The system bit is tested first, as the rest of the value is then a record number. Otherwise bit
// 0 picks the name: item 7 is node 3's DOS name, item 6 its main name. The view points into
// `nodes`, which must outlive it.
std::u16string_view EntryName(const std::vector<NtfsBuildNode>& nodes, std::uint32_t item)
{
    if (item & kSystemEntry)
        return SystemFileName(item & ~kSystemEntry);
    const NtfsBuildNode& node = nodes[item >> 1];
    return (item & 1) ? std::u16string_view(node.dosName) : std::u16string_view(node.name);
}

FolderEntries SortFolderEntries(const std::vector<NtfsBuildNode>& nodes, const UpcaseTable& upcase,
                                std::string& refusal)
{
    FolderEntries folders;
    const std::size_t count = nodes.size();
    // Counting pass, then placing: no per-folder containers.
    std::vector<std::uint32_t> sizes(count + 1, 0);
    sizes[0] = static_cast<std::uint32_t>(std::size(kRootSystemFiles));
    // Starts at 1 because the root is not an entry of any folder here.
    for (std::size_t n = 1; n < count; ++n)
        sizes[nodes[n].parent] += nodes[n].dosName.empty() ? 1 : 2;
    folders.start.assign(count + 1, 0);
    // Prefix sum: sizes of 11, 2 and 0 give starts 0, 11, 13, 13, so an empty folder has equal
    // start and end.
    for (std::size_t n = 0; n < count; ++n)
        folders.start[n + 1] = folders.start[n] + sizes[n];
    folders.items.resize(folders.start[count]);
    // A copy serves as the write position per folder, since `start` must keep the slice bounds.
    std::vector<std::uint32_t> fill(folders.start.begin(), folders.start.end() - 1);
    for (std::uint32_t record : kRootSystemFiles)
        folders.items[fill[0]++] = kSystemEntry | record;
    for (std::size_t n = 1; n < count; ++n) {
        const std::uint32_t parent = nodes[n].parent;
        // The shifted node number must stay clear of kSystemEntry, which limits nodes to indices
        // below 2^30.
        folders.items[fill[parent]++] = static_cast<std::uint32_t>(n << 1);
        if (!nodes[n].dosName.empty())
            folders.items[fill[parent]++] = static_cast<std::uint32_t>(n << 1 | 1);
    }
    for (std::size_t n = 0; n < count; ++n) {
        auto first = folders.items.begin() + folders.start[n];
        auto last = folders.items.begin() + folders.start[n + 1];
        if (last - first < 2)
            continue;
        std::sort(first, last, [&](std::uint32_t a, std::uint32_t b) {
            return CompareNames(upcase, EntryName(nodes, a), EntryName(nodes, b)) < 0;
        });
        // Sorting puts equal names side by side, so comparing neighbours finds every duplicate.
        for (auto it = first + 1; it < last; ++it) {
            if (CompareNames(upcase, EntryName(nodes, *(it - 1)), EntryName(nodes, *it)) == 0) {
                refusal = "The folder \"" + Utf16ToUtf8(nodes[n].name) + "\" holds the name \"" +
                          Utf16ToUtf8(EntryName(nodes, *it)) + "\" twice; NTFS cannot hold that.";
                // Folders after this one are still unsorted, so the result is usable only when
                // `refusal` was not set.
                return folders;
            }
        }
    }
    return folders;
}
