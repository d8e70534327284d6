#include "ntfs/build/node_records.h"

#include "ntfs/build/folder_shape.h"
#include "ntfs/build/index_encoding.h"
#include "ntfs/build/record_helpers.h"
#include "ntfs/build/record_layout.h"
#include "ntfs/build/run_list_encoder.h"
#include "ntfs/build/system_records.h"
#include "ntfs/layout.h"
#include "platform/le.h"

namespace {

// Other bits of a node's fileAttributes are dropped; the folder flag is added separately where a
// name value is built.
constexpr std::uint32_t kKeptAttributes =
    ntfs::kFlagReadOnly | ntfs::kFlagHidden | ntfs::kFlagSystem | ntfs::kFlagArchive;
constexpr std::u16string_view kI30 = u"$I30";

// Attribute list entry of an unnamed attribute.
constexpr std::size_t kAlNameLength = 0x06;
constexpr std::size_t kAlNameOffset = 0x07;
constexpr std::size_t kAlStartVcn = 0x08;
constexpr std::size_t kAlInstance = 0x18;
constexpr std::size_t kAlEntryBytes = 0x20;

NtfsTimes TimesOf(const NtfsBuildNode& n)
{
    // A node has three times for four fields, so the modification time fills two of them.
    return {n.creationTime, n.modificationTime, n.modificationTime, n.accessTime};
}

std::uint64_t NodeReference(std::uint32_t node)
{
    const std::uint32_t record = NodeRecord(node);
    return FileReference(record, RecordSequence(record));
}

// The long name comes first, then the DOS name if there is one. The number of names is also the
// link count and the number of name entries in an attribute list.
std::vector<std::vector<std::uint8_t>> NamesOf(const NtfsPlan& plan, std::uint32_t node)
{
    std::vector<std::vector<std::uint8_t>> names;
    names.push_back(NodeFileNameValue(plan, node, false));
    if (node != 0 && !plan.input.nodes[node].dosName.empty())
        names.push_back(NodeFileNameValue(plan, node, true));
    return names;
}

// An item is either a system record number with kSystemEntry set, or a node number times two with
// the low bit choosing the DOS name: item 10 is node 5's long name, item 11 its DOS name. The
// system flag has to be tested first, since the shift would otherwise take it for part of a node
// number.
void EntryKey(const NtfsPlan& plan, std::uint32_t item, std::vector<std::uint8_t>& key, std::uint64_t& reference)
{
    if (item & kSystemEntry) {
        const std::uint32_t record = item & ~kSystemEntry;
        key = SystemFileNameValue(plan, record);
        reference = FileReference(record, RecordSequence(record));
        return;
    }
    key = NodeFileNameValue(plan, item >> 1, (item & 1) != 0);
    reference = NodeReference(item >> 1);
}

bool AddFolderIndex(const NtfsPlan& plan, std::uint32_t node, MftRecordBuilder& r, FolderBlocks& outside)
{
    const std::uint32_t cb = plan.clusterBytes;
    const std::uint32_t first = plan.folders.start[node];
    const std::vector<std::uint16_t> sizes = FolderEntrySizes(plan, node);
    const auto large = plan.large.find(node);
    const std::size_t rootRoom = large == plan.large.end() ? SmallFolderRootRoom(FolderFixedBytes(plan, node))
                                                           : large->second.rootRoom;
    // The shape is worked out again from the sizes and root room the plan used, so it has to come
    // out as planned; the block count is checked below.
    const IndexTreeShape shape = ShapeFolder(sizes, rootRoom);
    // Sub-node pointers count clusters, not blocks: with 1024-byte clusters a block spans 4 VCNs
    // and block 3 starts at VCN 12.
    const std::uint64_t vcnPerBlock = ntfs::kIndexBlockBytes / cb;
    // The shape numbers a folder's entries from 0, while plan.folders.items holds the entries of
    // all folders, so the folder's start is added.
    const EntryKeySource source = [&](std::uint32_t entry, std::vector<std::uint8_t>& key, std::uint64_t& ref) {
        EntryKey(plan, plan.folders.items[first + entry], key, ref);
    };

    std::vector<std::uint8_t> rootEntries(rootRoom);
    // The buffer is as large as the root may grow; a returned offset of 0 means the entries did
    // not fit, otherwise the unused tail is cut off.
    const std::size_t end = PutFileNameNode(rootEntries, 0, shape.root, source, vcnPerBlock);
    if (end == 0)
        return false;
    rootEntries.resize(end);
    const bool hasChildren = !shape.root.children.empty();
    if (!r.AddResident(ntfs::kTypeIndexRoot, kI30,
                       IndexRootValue(ntfs::kTypeFileName, ntfs::kCollationFileName, cb, rootEntries, hasChildren)))
        return false;
    // A small folder has no clusters planned for blocks, so its index must fit wholly in the root.
    if (large == plan.large.end())
        return shape.blocks.empty();

    const LargeFolder& folder = large->second;
    if (shape.blocks.size() != folder.blocks)
        return false;
    outside.blocks.assign(std::size_t {folder.blocks} * ntfs::kIndexBlockBytes, 0);
    for (std::size_t b = 0; b < shape.blocks.size(); ++b) {
        std::span<std::uint8_t> block(outside.blocks.data() + b * ntfs::kIndexBlockBytes, ntfs::kIndexBlockBytes);
        if (!PutIndexBlock(block, b * vcnPerBlock, shape.blocks[b], source, vcnPerBlock))
            return false;
    }
    std::vector<std::uint8_t> bitmap(IndexBitmapBytes(folder.blocks), 0);
    // One bit for each block in use, lowest bit first: 10 blocks give 0xFF, then 0x03.
    for (std::size_t b = 0; b < folder.blocks; ++b)
        bitmap[b / 8] = static_cast<std::uint8_t>(bitmap[b / 8] | (1u << (b % 8)));
    const std::uint64_t allocationBytes = std::uint64_t {folder.blocks} * ntfs::kIndexBlockBytes;
    if (!AddRunsAttribute(r, ntfs::kTypeIndexAlloc, kI30, folder.allocation, cb, allocationBytes))
        return false;
    if (folder.residentBitmap)
        return r.AddResident(ntfs::kTypeBitmap, kI30, bitmap);
    // The size is taken before the move, which leaves `bitmap` without its contents.
    const std::uint64_t bitmapBytes = bitmap.size();
    outside.bitmap = std::move(bitmap);
    return AddRunsAttribute(r, ntfs::kTypeBitmap, kI30, folder.bitmapRuns, cb, bitmapBytes);
}

bool AddAttributeList(const NtfsPlan& plan, std::uint32_t node, const SplitData& split, std::size_t names,
                      MftRecordBuilder& r, FolderBlocks& outside)
{
    const NtfsBuildNode& n = plan.input.nodes[node];
    const std::size_t pieces = split.pieceRun.size();
    std::vector<std::uint8_t> list(AttributeListBytes(names, pieces));
    ByteWriter w(list.data(), list.size());
    std::size_t at = 0;
    auto put = [&](std::uint32_t type, std::uint64_t vcn, std::uint64_t reference, std::uint16_t instance) {
        w.u32(at + ntfs::kAlType, type);
        w.u16(at + ntfs::kAlLength, static_cast<std::uint16_t>(kAlEntryBytes));
        w.u8(at + kAlNameLength, 0);
        w.u8(at + kAlNameOffset, static_cast<std::uint8_t>(ntfs::kAlMinEntry));
        w.u64(at + kAlStartVcn, vcn);
        w.u64(at + ntfs::kAlRecord, reference);
        w.u16(at + kAlInstance, instance);
        at += kAlEntryBytes;
    };
    const std::uint64_t base = NodeReference(node);
    // Instances in the base record: $STANDARD_INFORMATION 0, the list 1, the names from 2.
    put(ntfs::kTypeStdInfo, 0, base, 0);
    for (std::size_t i = 0; i < names; ++i)
        put(ntfs::kTypeFileName, 0, base, static_cast<std::uint16_t>(2 + i));
    std::uint64_t vcn = 0;
    for (std::size_t p = 0; p < pieces; ++p) {
        const std::uint32_t record = split.firstExtension + static_cast<std::uint32_t>(p);
        put(ntfs::kTypeData, vcn, FileReference(record, RecordSequence(record)), 0);
        const std::size_t endRun = p + 1 < pieces ? split.pieceRun[p + 1] : n.runs.size();
        for (std::size_t run = split.pieceRun[p]; run < endRun; ++run)
            vcn += n.runs[run].clusters;
    }
    if (w.Overrun() || list.size() != split.listBytes)
        return false;
    if (split.residentList)
        return r.AddResident(ntfs::kTypeAttrList, {}, list);
    if (!AddRunsAttribute(r, ntfs::kTypeAttrList, {}, split.listRuns, plan.clusterBytes, list.size()))
        return false;
    outside.attributeList = std::move(list);
    return true;
}

}  // namespace

std::vector<std::uint8_t> NodeFileNameValue(const NtfsPlan& plan, std::uint32_t node, bool dos)
{
    const NtfsBuildNode& n = plan.input.nodes[node];
    FileNameFields fields;
    // The root's parent is node 0, so its name refers back to the root itself.
    fields.parentReference = NodeReference(n.parent);
    fields.times = TimesOf(n);
    // Folders keep the default sizes; only files report allocated and data bytes.
    if (!n.directory) {
        fields.allocatedBytes = ClustersOf(n.runs) * plan.clusterBytes;
        fields.dataBytes = n.size;
    }
    fields.fileAttributes = (n.fileAttributes & kKeptAttributes) | (n.directory ? ntfs::kFnFlagDirectory : 0);
    if (node == 0) {
        fields.name = u".";
        fields.nameSpace = ntfs::kNameSpaceWin32Dos;
    } else if (dos) {
        fields.name = n.dosName;
        fields.nameSpace = ntfs::kNameSpaceDos;
    } else {
        fields.name = n.name;
        fields.nameSpace = n.dosName.empty() ? ntfs::kNameSpaceWin32Dos : ntfs::kNameSpaceWin32;
    }
    return FileNameValue(fields);
}

bool BuildNodeRecord(const NtfsPlan& plan, std::uint32_t node, std::span<std::uint8_t> record, FolderBlocks& outside)
{
    const NtfsBuildNode& n = plan.input.nodes[node];
    const std::uint32_t number = NodeRecord(node);
    const std::uint16_t flags = n.directory ? ntfs::kRecordInUse | ntfs::kRecordIsDirectory : ntfs::kRecordInUse;
    MftRecordBuilder r(record, number, RecordSequence(number), flags);
    const std::vector<std::vector<std::uint8_t>> names = NamesOf(plan, node);
    r.SetLinkCount(static_cast<std::uint16_t>(names.size()));
    // The root is hidden and system as on every NTFS volume.
    const std::uint32_t attributes =
        (n.fileAttributes & kKeptAttributes) | (node == 0 ? ntfs::kFlagHidden | ntfs::kFlagSystem : 0);
    const auto split = plan.split.find(node);

    if (split != plan.split.end()) {
        const auto info = StandardInformationValue(TimesOf(n), attributes);
        if (!r.AddResident(ntfs::kTypeStdInfo, {}, info) ||
            !AddAttributeList(plan, node, split->second, names.size(), r, outside))
            return false;
        for (const auto& name : names) {
            if (!r.AddResident(ntfs::kTypeFileName, {}, name, true))
                return false;
        }
        return r.Finish();
    }
    if (!AddInfoAndNames(r, TimesOf(n), attributes, names))
        return false;
    if (n.directory) {
        if (!AddFolderIndex(plan, node, r, outside))
            return false;
    } else if (n.runs.empty()) {
        if (!r.AddResident(ntfs::kTypeData, {}, {}))
            return false;
    } else if (!AddRunsAttribute(r, ntfs::kTypeData, {}, n.runs, plan.clusterBytes, n.size)) {
        return false;
    }
    return r.Finish();
}

bool BuildExtensionRecord(const NtfsPlan& plan, std::uint32_t node, std::size_t piece, std::span<std::uint8_t> record)
{
    const NtfsBuildNode& n = plan.input.nodes[node];
    // Throws std::out_of_range for a node that is not split.
    const SplitData& split = plan.split.at(node);
    const std::uint32_t number = split.firstExtension + static_cast<std::uint32_t>(piece);
    MftRecordBuilder r(record, number, RecordSequence(number), ntfs::kRecordInUse);
    r.SetBaseRecord(NodeReference(node));

    const std::size_t firstRun = split.pieceRun[piece];
    const std::size_t endRun = piece + 1 < split.pieceRun.size() ? split.pieceRun[piece + 1] : n.runs.size();
    // Clusters of the earlier pieces add up to this piece's first VCN, the same sum the attribute
    // list holds for it.
    std::uint64_t firstVcn = 0;
    for (std::size_t run = 0; run < firstRun; ++run)
        firstVcn += n.runs[run].clusters;
    std::span<const NtfsRun> runs(n.runs.data() + firstRun, endRun - firstRun);
    // Encoded from this piece's runs alone. `list` must outlive the AddNonResident call, since
    // value.runList only views it.
    const std::vector<std::uint8_t> list = EncodeRunList(runs);
    NonResidentValue value;
    value.firstVcn = firstVcn;
    // The last VCN is inclusive: 50 clusters from VCN 100 end at 149.
    value.lastVcn = firstVcn + ClustersOf(runs) - 1;
    // Only the first piece carries the sizes.
    if (piece == 0) {
        value.allocatedBytes = ClustersOf(n.runs) * plan.clusterBytes;
        value.dataBytes = n.size;
        value.initializedBytes = n.size;
    }
    value.runList = list;
    return r.AddNonResident(ntfs::kTypeData, {}, value) && r.Finish();
}
