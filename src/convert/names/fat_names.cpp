/*
 * Names the tree folder by folder, each parent before its subfolders. Within a folder, one pass
 * refuses names that differ only in case, a second keeps the DOS names NTFS has, and a third
 * generates aliases for the nodes left over. The entry limit is tested last because the sizing
 * functions read the long names those passes set, so a size asked for before naming would be
 * wrong.
 */
#include "convert/names/fat_names.h"

#include <cstdio>
#include <unordered_map>

#include "convert/model/phase_table.h"
#include "convert/model/progress.h"
#include "convert/names/short_name.h"
#include "log/log.h"
#include "ntfs/attr_kinds.h"
#include "ntfs/layout.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kEntryBytes = 32;
constexpr std::size_t kLongNameChars = 13;

[[noreturn]] void RefuseName(const char* format, const std::string& a, const std::string& b = {})
{
    // A message longer than the buffer is cut, not overrun. `format` may use up to two %s; an
    // unused second argument is ignored.
    char text[4096];
    std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
    LogError("%s", text);
    ThrowFailure(text);
}

// The 8.3 name NTFS keeps for the name in `key`: the key itself when it is in the
// Win32-and-DOS namespace, else the DOS name of the same link (same parent folder).
const CFileName* KeptDosName(FILE_ITEM& node, const CFileName& key, std::u16string* dosName)
{
    if (key.NameSpace() == ntfs::kNameSpaceWin32Dos) {
        *dosName = key.GetFileName();
        return &key;
    }
    if (key.NameSpace() != ntfs::kNameSpaceWin32)
        return nullptr;
    // A file with several hard links has a name per link, so only a DOS name with the same parent
    // folder belongs to this key.
    std::uint64_t parent = key.FileNameBytes().u64(ntfs::kFnParent);
    for (CAttrBase* attr : node.record->attrLists[AttrListIndex(ntfs::kTypeFileName)]) {
        auto* name = static_cast<CAttr_FileName*>(attr);
        if (name->NameSpace() == ntfs::kNameSpaceDos && name->FileNameBytes().u64(ntfs::kFnParent) == parent) {
            *dosName = name->GetFileName();
            return name;
        }
    }
    return nullptr;
}

std::u16string FoldCase(const std::u16string& name)
{
    std::u16string folded = name;
    for (char16_t& c : folded)
        c = UpperCaseChar(c);
    return folded;
}

void NameListing(FILE_ITEM* first, const std::string& folder, bool isRoot, bool hasLabel, TreeWalkProgress* walk)
{
    ShortNameSet shortNames;
    std::unordered_map<std::u16string, const FILE_ITEM*> longNames;
    std::vector<FILE_ITEM*> pending;

    for (FILE_ITEM* node = first; node; node = node->next) {
        if (walk)
            walk->Tick(kNamePassTicks);
        // The map keeps the node as well as the name, so a refusal can show both paths and the
        // later check can tell a node's own name from another's.
        auto [it, fresh] = longNames.emplace(FoldCase(node->Key().GetFileName()), node);
        if (!fresh)
            RefuseName("The names '%s' and '%s' differ only in letter case; FAT32 cannot hold both in one folder.\n"
                   "Please rename one of them and try again.",
                   it->second->path, node->path);
    }
    // FAT drivers, and NTFS on the way back, find an entry by either of its names, case
    // ignored: a short name may not be another entry's long name.
    const auto anotherLongName = [&](const ShortNameBytes& bytes, const FILE_ITEM* node) {
        auto it = longNames.find(FoldCase(ShortNameText(bytes)));
        return it != longNames.end() && it->second != node;
    };
    for (FILE_ITEM* node = first; node; node = node->next) {
        CFileName key = node->Key();
        std::u16string name = key.GetFileName();
        std::u16string dosName;
        if (KeptDosName(*node, key, &dosName)) {
            ShortName kept = ShortNameFromDosName(dosName);
            // Add must come last: it registers the name, and a name refused for clashing with a
            // long name must not stay in the set.
            if (!anotherLongName(kept.bytes, node) && shortNames.Add(kept.bytes)) {
                node->shortName = kept.bytes;
                node->caseFlags = kept.caseFlags;
                // This comparison is exact in case: "README.TXT" needs no long name, while
                // "Readme.txt" kept as README.TXT does, or its spelling would be lost.
                node->longName = ShortNameText(kept.bytes) == name ? std::u16string() : name;
                continue;
            }
        }
        pending.push_back(node);
    }
    // Aliases wait until every kept name is registered; otherwise one could take a name that a
    // later node keeps.
    for (FILE_ITEM* node : pending) {
        std::u16string name = node->Key().GetFileName();
        auto alias = shortNames.Generate(name);
        // Generate has already registered the rejected alias, so each retry yields a different
        // one.
        while (alias && anotherLongName(alias->bytes, node))
            alias = shortNames.Generate(name);
        if (!alias)
            RefuseName("The folder '%s' holds too many similar names to give each a short name.", folder);
        node->shortName = alias->bytes;
        node->caseFlags = 0;
        node->longName = alias->needsLongName ? name : std::u16string();
    }
    // In a subfolder, 65,533 short-only entries plus two dot entries and the end mark make exactly
    // 65,536 and pass; one more is refused.
    if (DirectoryBytes(first, isRoot, hasLabel) / kEntryBytes > kMaxDirectoryEntries)
        RefuseName("The folder '%s' holds more entries than FAT32 can hold in one folder (65,536 including the "
               "entries of long names).\nPlease move some of its files into another folder and try again.",
               folder.empty() ? "/" : folder);
}

void NameTree(FILE_ITEM* first, const std::string& folder, bool isRoot, bool hasLabel, TreeWalkProgress* walk)
{
    NameListing(first, folder, isRoot, hasLabel, walk);
    for (FILE_ITEM* node = first; node; node = node->next) {
        if (node->IsDirectory())
            NameTree(node->child, node->path, false, false, walk);
    }
}

}  // namespace

std::uint32_t EntrySetBytes(const FILE_ITEM& node)
{
    // Rounds up: 13 characters take one long entry and 14 take two, so 96 bytes with the short
    // one. An empty long name adds none.
    std::size_t longEntries = (node.longName.size() + kLongNameChars - 1) / kLongNameChars;
    return static_cast<std::uint32_t>((1 + longEntries) * kEntryBytes);
}

std::uint64_t DirectoryBytes(const FILE_ITEM* first, bool isRoot, bool hasLabel)
{
    // The root has no dot entries. An empty subfolder comes to 64 + 32 = 96 bytes.
    std::uint64_t bytes = isRoot ? (hasLabel ? kEntryBytes : 0) : 2 * kEntryBytes;
    for (const FILE_ITEM* node = first; node; node = node->next)
        bytes += EntrySetBytes(*node);
    return bytes + kEntryBytes;  // the end mark
}

void AssignFatNames(FILE_ITEM* root, bool hasLabel, TreeWalkProgress* walk)
{
    NameTree(root->child, "", true, hasLabel, walk);
}
