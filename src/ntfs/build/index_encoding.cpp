/*
 * Encodes NTFS index structures: file name nodes, view entries, the index root value and whole
 * index blocks. The size functions and the writers share the same rounding, so a tree shaped from
 * the sizes fits when it is written. PutIndexBlock wraps PutFileNameNode with a block header and
 * update sequence, while IndexRootValue takes entries already encoded. Offsets in a node header
 * count from that header, not from the start of the value or block.
 */
#include "ntfs/build/index_encoding.h"

#include <algorithm>

#include "ntfs/build/update_sequence.h"
#include "ntfs/layout.h"
#include "platform/le.h"

namespace {

// Rounds up to a multiple of 8: 92 becomes 96, and 96 stays 96.
constexpr std::size_t Align8(std::size_t n)
{
    return (n + 7) & ~std::size_t {7};
}

// Entries of a block start after its header and update sequence array, 8-aligned.
constexpr std::size_t kBlockEntriesStart =
    Align8(ntfs::kIbUsa + 2 * UpdateSequenceEntries(ntfs::kIndexBlockBytes));

}  // namespace

std::size_t FileNameEntryBytes(std::size_t keyBytes)
{
    return Align8(ntfs::kIeHeaderSize + keyBytes);
}

std::size_t ViewEntryBytes(std::size_t keyBytes, std::size_t dataBytes)
{
    return Align8(ntfs::kIeHeaderSize + keyBytes + dataBytes);
}

std::size_t IndexBlockEntryRoom()
{
    return ntfs::kIndexBlockBytes - kBlockEntriesStart;
}

// Writes the node's entries and the closing end entry from `offset` on, and returns the offset
// just past them, or 0 when they did not fit. A node with children needs one more child than it
// has entries, as the last child belongs to the end entry. Padding and unused fields are not
// written, so `out` should be zeroed beforehand.
std::size_t PutFileNameNode(std::span<std::uint8_t> out, std::size_t offset, const IndexNodeShape& node,
                            const EntryKeySource& entry, std::uint64_t vcnPerBlock)
{
    ByteWriter w(out.data(), out.size());
    const bool withChildren = !node.children.empty();
    const std::size_t pointer = withChildren ? 8 : 0;
    std::vector<std::uint8_t> key;
    // The child pointer fills the last 8 bytes of an entry and is a VCN, not a block number: with
    // 2 VCNs per block, child 3 is stored as 6. For kNoChild the slot is left as it was.
    auto putChild = [&](std::size_t at, std::size_t length, std::int32_t child) {
        if (withChildren && child != kNoChild)
            w.u64(at + length - 8, static_cast<std::uint64_t>(child) * vcnPerBlock);
    };
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
        std::uint64_t reference = 0;
        // The callback supplies both the key and the file reference; the key buffer is reused from
        // entry to entry.
        entry(node.entries[i], key, reference);
        // The pointer is added after rounding, so it stays 8-aligned and the entry's length
        // remains a multiple of 8.
        const std::size_t length = FileNameEntryBytes(key.size()) + pointer;
        w.u64(offset + ntfs::kIeRecord, reference);
        w.u16(offset + ntfs::kIeLength, static_cast<std::uint16_t>(length));
        w.u16(offset + ntfs::kIeKeyLength, static_cast<std::uint16_t>(key.size()));
        w.u8(offset + ntfs::kIeFlags, withChildren ? ntfs::kIeFlagSubNode : 0);
        w.bytesAt(offset + ntfs::kIeKey, key.data(), key.size());
        putChild(offset, length, withChildren ? node.children[i] : kNoChild);
        offset += length;
    }
    // The end entry has no key. It marks where the node stops and, in a node with children, leads
    // to the names that sort after the last entry.
    const std::size_t endLength = ntfs::kIeEndEntrySize + pointer;
    w.u16(offset + ntfs::kIeLength, static_cast<std::uint16_t>(endLength));
    w.u8(offset + ntfs::kIeFlags, static_cast<std::uint8_t>(ntfs::kIeFlagLast | (withChildren ? ntfs::kIeFlagSubNode : 0)));
    putChild(offset, endLength, withChildren ? node.children.back() : kNoChild);
    offset += endLength;
    return w.Overrun() ? 0 : offset;
}

std::vector<std::uint8_t> ViewEntry(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                                    std::size_t padding)
{
    // Padding lengthens the entry but is not counted in the data length below, so readers see only
    // the real data. Its bytes stay zero.
    const std::size_t length = ViewEntryBytes(key.size(), data.size() + padding);
    std::vector<std::uint8_t> bytes(length);
    ByteWriter w(bytes.data(), bytes.size());
    // Counted from the start of the entry: the data follows the key directly, without alignment
    // between them.
    w.u16(ntfs::kVieDataOffset, static_cast<std::uint16_t>(ntfs::kIeHeaderSize + key.size()));
    w.u16(ntfs::kVieDataLength, static_cast<std::uint16_t>(data.size()));
    w.u16(ntfs::kIeLength, static_cast<std::uint16_t>(length));
    w.u16(ntfs::kIeKeyLength, static_cast<std::uint16_t>(key.size()));
    w.bytesAt(ntfs::kIeKey, key.data(), key.size());
    w.bytesAt(ntfs::kIeKey + key.size(), data.data(), data.size());
    return bytes;
}

std::vector<std::uint8_t> IndexRootValue(std::uint32_t indexedType, std::uint32_t collation,
                                         std::uint32_t clusterBytes, std::span<const std::uint8_t> entries,
                                         bool hasChildren)
{
    std::vector<std::uint8_t> value(ntfs::kIrSize + entries.size());
    ByteWriter w(value.data(), value.size());
    w.u32(ntfs::kIrIndexedType, indexedType);
    w.u32(ntfs::kIrCollation, collation);
    w.u32(ntfs::kIrBlockSize, ntfs::kIndexBlockBytes);
    w.u8(ntfs::kIrClustersPerBlock, static_cast<std::uint8_t>(ntfs::kIndexBlockBytes / clusterBytes));
    // Includes the node header itself: with a 16-byte header, 32 bytes of entries end at 48. The
    // allocated size is the same, since the root value has no spare room.
    const std::uint32_t end = static_cast<std::uint32_t>(ntfs::kNodeHeaderSize + entries.size());
    w.u32(ntfs::kIrNode + ntfs::kNodeFirstEntry, static_cast<std::uint32_t>(ntfs::kNodeHeaderSize));
    w.u32(ntfs::kIrNode + ntfs::kNodeEntriesEnd, end);
    w.u32(ntfs::kIrNode + ntfs::kNodeAllocated, end);
    w.u8(ntfs::kIrNode + ntfs::kNodeFlags, hasChildren ? ntfs::kNodeHasChildren : 0);
    w.bytesAt(ntfs::kIrSize, entries.data(), entries.size());
    return value;
}

bool PutIndexBlock(std::span<std::uint8_t> block, std::uint64_t vcn, const IndexNodeShape& node,
                   const EntryKeySource& entry, std::uint64_t vcnPerBlock)
{
    // Clears what an earlier block may have left, because the entry writer skips padding and
    // unused fields.
    std::fill(block.begin(), block.end(), std::uint8_t {0});
    ByteWriter w(block.data(), block.size());
    w.bytesAt(0, "INDX", 4);
    w.u64(ntfs::kIbVcn, vcn);
    const std::size_t end = PutFileNameNode(block, kBlockEntriesStart, node, entry, vcnPerBlock);
    // A zero end means the entries ran past the buffer. The block is then only partly written and
    // must not be used.
    if (end == 0 || end > block.size())
        return false;
    w.u32(ntfs::kIbNode + ntfs::kNodeFirstEntry, static_cast<std::uint32_t>(kBlockEntriesStart - ntfs::kIbNode));
    w.u32(ntfs::kIbNode + ntfs::kNodeEntriesEnd, static_cast<std::uint32_t>(end - ntfs::kIbNode));
    // Unlike the root, a block claims all its space up to its end, so the difference from the
    // entries' end is free room.
    w.u32(ntfs::kIbNode + ntfs::kNodeAllocated, static_cast<std::uint32_t>(block.size() - ntfs::kIbNode));
    w.u8(ntfs::kIbNode + ntfs::kNodeFlags, node.children.empty() ? 0 : ntfs::kNodeHasChildren);
    // The update sequence goes on last: it replaces the final two bytes of each sector, so later
    // writes there would break the check.
    return !w.Overrun() && ProtectWithUpdateSequence(block, ntfs::kIbUsa, 1);
}
