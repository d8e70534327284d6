/*
 * Turns a tree of file items into FAT32 directory clusters. WriteDirectory sizes a folder,
 * allocates its whole cluster chain, then streams entries through a DirClusterWriter, which hands
 * each cluster to IFat::WriteClusters as it fills. Subfolders are written depth first, in the
 * middle of their parent's listing, because the parent's entry needs the cluster number the
 * recursion returns. The folder's own first cluster travels the other way, through
 * record->parentCluster, for the children's ".." entries. CountDirClusters makes the same size
 * calculation without writing, so the two must stay in step.
 */
#include "convert/write/dir_writer.h"

#include <algorithm>
#include <cstring>

#include "convert/names/dos_time.h"
#include "convert/names/fat_names.h"
#include "convert/names/short_name.h"
#include "platform/encoded.h"
#include "ntfs/attr_kinds.h"
#include "ntfs/layout.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// FAT keeps read-only, hidden, system and archive from NTFS; whether an entry is a folder
// comes from what it is, and a stray volume-label bit must never turn a file into a label.
constexpr std::uint8_t kKeptAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

void PutTime(ByteWriter& w, std::size_t timeOffset, std::size_t dateOffset, std::uint64_t fileTime)
{
    // SIZE_MAX as the time offset means the entry has no such field: FAT keeps a date for the last
    // access but no time.
    fat_time::DosDateTime t = fat_time::FileTimeToDosDateTime(fileTime);
    if (timeOffset != SIZE_MAX)
        w.u16(timeOffset, t.time);
    w.u16(dateOffset, t.date);
}

bool IsRootRecord(const CFileRecord* record)
{
    return record && record->recordNumber == ntfs::kRecordRoot;
}

// First cluster and size of a file's entry. A file without an unnamed data stream (a link,
// say) becomes an empty file.
void FileExtent(FILE_ITEM& node, IFat& fat, std::uint32_t* first, std::uint32_t* size)
{
    *first = 0;
    *size = 0;
    // Returns before node.record is touched, so an item with its own extent needs no record here.
    if (node.ownExtent) {
        *first = node.ownExtent->first;
        *size = node.ownExtent->size;
        return;
    }
    // The size field has 32 bits and the cast keeps only the low ones, so a file must be below 4
    // GiB by the time it gets here.
    CAttrBase* data = node.record->FindUnnamedData();
    if (!data)
        return;
    *size = static_cast<std::uint32_t>(data->GetDataSize());
    if (data->IsNonResident()) {
        // Only the first run's cluster goes into the entry; the rest of the file is found through
        // the FAT chain. A resident stream has no runs, so its firstCluster must have been set
        // before directories are written.
        auto* runs = &static_cast<CAttrNonResident*>(data)->runs;
        if (DataRun_Entry* run = runs->Head())
            *first = static_cast<std::uint32_t>(fat.ToFatCluster(static_cast<std::uint64_t>(run->lcn)));
    } else {
        *first = static_cast<CAttrResident*>(data)->firstCluster;
    }
    if (*first == 0)
        *size = 0;  // nothing on disk: an entry with a size but no cluster would be damaged
}

}  // namespace

// Fills the 8.3 entry from the item's file-name key and returns the checksum of the short name,
// which each long-name entry of the same set must carry to be matched with it.
std::uint8_t BuildShortEntry(const FILE_ITEM& node, DirEntry entry, std::uint32_t firstCluster, std::uint32_t size)
{
    std::fill(entry.begin(), entry.end(), 0);
    std::copy(node.shortName.begin(), node.shortName.end(), entry.begin());
    CFileName key = node.Key();
    ByteView k = key.FileNameBytes();
    ByteWriter w(entry.data(), entry.size());
    std::uint8_t attributes = static_cast<std::uint8_t>(key.FileAttributes() & kKeptAttributes);
    if (node.IsDirectory())
        attributes |= kAttrDirectory;
    w.u8(kDirAttr, attributes);
    w.u8(kDirNtRes, node.caseFlags);
    PutTime(w, kDirCreateTime, kDirCreateDate, k.u64(ntfs::kFnCreateTime));
    PutTime(w, SIZE_MAX, kDirAccessDate, k.u64(ntfs::kFnAccessTime));
    PutTime(w, kDirWriteTime, kDirWriteDate, k.u64(ntfs::kFnModifyTime));
    // FAT32 splits the cluster number: 0x00012345 is stored as 0x0001 in the high field and 0x2345
    // in the low one.
    w.u16(kDirClusterHigh, static_cast<std::uint16_t>(firstCluster >> 16));
    w.u16(kDirClusterLow, static_cast<std::uint16_t>(firstCluster));
    w.u32(kDirFileSize, size);
    CheckEncoded(w, "a directory entry");
    return ShortNameChecksum(node.shortName);
}

void BuildLongEntry(DirEntry entry, const char16_t* characters, std::size_t count, std::uint8_t ordinal,
                    std::uint8_t checksum)
{
    // The 0xFF fill doubles as padding: name slots after the terminator must read 0xFFFF.
    std::fill(entry.begin(), entry.end(), 0xFF);
    ByteWriter w(entry.data(), entry.size());
    w.u8(kLfnOrder, ordinal);
    // The 13 name units lie in three groups of 5, 6 and 2, around the attribute, type, checksum
    // and cluster fields.
    static constexpr std::size_t kSlots[kLfnUnitsPerEntry] = {
        kLfnName1, kLfnName1 + 2, kLfnName1 + 4, kLfnName1 + 6, kLfnName1 + 8, kLfnName2, kLfnName2 + 2,
        kLfnName2 + 4, kLfnName2 + 6, kLfnName2 + 8, kLfnName2 + 10, kLfnName3, kLfnName3 + 2};
    for (std::size_t i = 0; i < count && i < kLfnUnitsPerEntry; ++i)
        w.u16(kSlots[i], characters[i]);
    // A piece of exactly 13 units has no terminator; a piece of 7 gets its zero in slot 7 and
    // leaves slots 8 to 12 as padding.
    if (count < kLfnUnitsPerEntry)
        w.u16(kSlots[count], 0);
    w.u8(kLfnAttr, kAttrLongName);
    w.u8(kLfnType, 0);
    w.u8(kLfnChecksum, checksum);
    w.u16(kLfnCluster, 0);
    CheckEncoded(w, "a long-name entry");
}

// Builds the set from the back, since long entries are stored last piece first with the short
// entry at the end. A 20-unit name takes 96 bytes: the short entry at 64, units 0 to 12 at 32 with
// ordinal 1, units 13 to 19 at 0 with ordinal 2 and the last flag, 0x42.
std::vector<std::uint8_t> BuildEntrySet(const FILE_ITEM& node, std::uint32_t firstCluster, std::uint32_t size)
{
    std::vector<std::uint8_t> block(EntrySetBytes(node));
    std::size_t cursor = block.size() - kDirEntryBytes;
    std::uint8_t checksum = BuildShortEntry(node, DirEntry(block.data() + cursor, kDirEntryBytes), firstCluster, size);
    const std::u16string& name = node.longName;
    std::uint8_t ordinal = 1;
    for (std::size_t done = 0; done < name.size(); done += kLfnUnitsPerEntry, ++ordinal) {
        cursor -= kDirEntryBytes;
        // The last flag depends on the cursor reaching 0, so EntrySetBytes must give exactly one
        // entry for each started 13 units, plus the short one.
        std::uint8_t order = cursor == 0 ? static_cast<std::uint8_t>(ordinal | kLfnLastFlag) : ordinal;
        BuildLongEntry(DirEntry(block.data() + cursor, kDirEntryBytes), name.data() + done,
                       std::min(kLfnUnitsPerEntry, name.size() - done), order, checksum);
    }
    return block;
}

void BuildDotEntries(std::uint32_t firstCluster, const FILE_ITEM& dir, std::uint32_t parentCluster, DirEntry dot,
                     DirEntry dotdot)
{
    // Borrows the folder's attributes and times, then replaces its name; the case flags are
    // cleared because they describe the name just overwritten.
    BuildShortEntry(dir, dot, firstCluster, 0);
    std::memset(dot.data(), ' ', 11);
    dot[0] = '.';
    dot[kDirNtRes] = 0;
    // ".." starts as a copy of ".", so it shows this folder's times and not the parent's; only the
    // name and the cluster differ.
    std::copy(dot.begin(), dot.end(), dotdot.begin());
    dotdot[1] = '.';
    ByteWriter w(dotdot.data(), dotdot.size());
    w.u16(kDirClusterHigh, static_cast<std::uint16_t>(parentCluster >> 16));
    w.u16(kDirClusterLow, static_cast<std::uint16_t>(parentCluster));
    CheckEncoded(w, "the \"..\" entry");
}

void BuildLabelEntry(CFileRecord& root, DirEntry entry, const VolumeLabel& label)
{
    std::fill(entry.begin(), entry.end(), 0);
    std::copy(label.begin(), label.end(), entry.begin());
    // A first byte 0xE5 (a label that begins with "σ") would mark the entry deleted: FAT keeps
    // it as 0x05, as in short names.
    if (entry[0] == 0xE5)
        entry[0] = 0x05;
    entry[kDirAttr] = kAttrVolumeId;
    // Without standard information the label entry keeps zero times.
    auto* info = static_cast<CAttr_StdInfo*>(root.attrLists[AttrListIndex(ntfs::kTypeStdInfo)].FindFirstEntry());
    if (info) {
        ByteWriter w(entry.data(), entry.size());
        PutTime(w, kDirWriteTime, kDirWriteDate, info->ModificationTime());
        CheckEncoded(w, "the volume label entry");
    }
}

void DirClusterWriter::Start(IFat& f, std::uint32_t clusters)
{
    fat = &f;
    clusterBytes = f.GetClusterBytes();
    chain = f.AllocChain(clusters);
    buffer.assign(clusterBytes, 0);
    used = 0;
    index = 0;
}

// Entries may straddle clusters. With 4096-byte clusters, 4064 used and 96 to add, 32 bytes
// complete the cluster, it is written, and 64 start the next. A cluster filled exactly stays in
// the buffer until the next Append or Flush.
void DirClusterWriter::Append(const std::uint8_t* bytes, std::size_t length)
{
    while (used + length > clusterBytes) {
        std::size_t part = clusterBytes - used;
        std::memcpy(buffer.data() + used, bytes, part);
        // at() throws when more is appended than Start allocated for, rather than writing past the
        // chain.
        fat->WriteClusters(buffer.data(), chain.at(index), 1);
        ++index;
        // Clearing keeps the old cluster's entries out of the unused tail of the next one.
        std::fill(buffer.begin(), buffer.end(), 0);
        used = 0;
        bytes += part;
        length -= part;
    }
    std::memcpy(buffer.data() + used, bytes, length);
    used += length;
}

void DirClusterWriter::Flush()
{
    if (used > 0)
        fat->WriteClusters(buffer.data(), chain.at(index), 1);
}

std::uint64_t CountDirClusters(FILE_ITEM* first, std::uint32_t clusterBytes, bool recurse, bool hasLabel)
{
    bool isRoot = false;
    // Steps from the root item down to its children, so the root's listing is sized as a root,
    // which has no dot entries.
    while (recurse && first && IsRootRecord(first->record.get())) {
        first = first->child;
        isRoot = true;
    }
    std::uint64_t below = 0;
    for (FILE_ITEM* node = first; node; node = node->next) {
        if (recurse && node->IsDirectory())
            below += CountDirClusters(node->child, clusterBytes, recurse);
    }
    std::uint64_t bytes = DirectoryBytes(first, isRoot, hasLabel);
    // Rounds up to whole clusters: 4128 bytes in 4096-byte clusters make 2.
    return below + (bytes + clusterBytes - 1) / clusterBytes;
}

std::uint32_t WriteDirectory(FILE_ITEM* first, IFat& fat, FILE_ITEM* dir, FILE_ITEM* parent,
                             const std::optional<VolumeLabel>& label)
{
    // A call without `dir` passes the root item itself as `first`; the real work starts with its
    // children.
    if (!dir)
        return WriteDirectory(first->child, fat, first, nullptr, label);
    bool isRoot = IsRootRecord(dir->record.get());
    std::uint64_t bytes = DirectoryBytes(first, isRoot, label.has_value());
    DirClusterWriter writer;
    // The chain is allocated before any child is visited, because children need its first cluster.
    // DirectoryBytes must therefore count everything appended below, the end mark included.
    writer.Start(fat, static_cast<std::uint32_t>((bytes + fat.GetClusterBytes() - 1) / fat.GetClusterBytes()));

    std::uint8_t entries[2][kDirEntryBytes];
    if (isRoot) {
        if (label) {
            BuildLabelEntry(*dir->record, DirEntry(entries[0], kDirEntryBytes), *label);
            writer.Append(entries[0], kDirEntryBytes);
        }
    } else {
        // FAT32 wants 0 in ".." when the parent is the root, even though the root has a real
        // cluster number.
        std::uint32_t parentCluster = parent && !IsRootRecord(parent->record.get()) ? dir->record->parentCluster : 0;
        BuildDotEntries(writer.chain[0], *dir, parentCluster, DirEntry(entries[0], kDirEntryBytes),
                        DirEntry(entries[1], kDirEntryBytes));
        writer.Append(entries[0], 2 * kDirEntryBytes);
    }

    for (FILE_ITEM* node = first; node; node = node->next) {
        std::uint32_t firstCluster = 0, size = 0;
        if (node->IsDirectory()) {
            // Must be set before the recursion, which reads it back for the child's "..". A
            // folder's size stays 0 in its entry, as FAT requires.
            node->record->parentCluster = writer.chain[0];
            firstCluster = WriteDirectory(node->child, fat, node, dir, std::nullopt);
        } else {
            FileExtent(*node, fat, &firstCluster, &size);
        }
        std::vector<std::uint8_t> set = BuildEntrySet(*node, firstCluster, size);
        writer.Append(set.data(), set.size());
    }
    // An entry whose first byte is 0 ends the listing; readers stop there.
    std::uint8_t endMark[kDirEntryBytes] = {};
    writer.Append(endMark, kDirEntryBytes);
    writer.Flush();
    return writer.chain[0];
}
