#include "ntfs/index.h"

#include <algorithm>
#include <cstring>

#include "device/volume_device.h"

#include "ntfs/file_record.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// The key, when the entry says it has one and it lies inside the entry.
ByteView KeyOf(ByteView entry)
{
    std::uint16_t keyLength = entry.u16(ntfs::kIeKeyLength);
    if (keyLength == 0)
        return {};
    return entry.Sub(ntfs::kIeKey, keyLength);
}

}  // namespace

CIndexEntry::CIndexEntry(ByteView entry)
    : CFileName(KeyOf(entry)), rawEntry(entry.data()), raw(entry)
{
}

std::uint64_t CIndexEntry::GetRecordNumber() const
{
    return raw.u64(ntfs::kIeRecord) & 0xFFFFFFFFFFFFull;
}

std::uint8_t CIndexEntry::Flags() const { return raw.u8(ntfs::kIeFlags); }

bool WalkIndexEntries(ByteView node, CSList<CIndexEntry>& entries)
{
    std::uint64_t position = std::uint64_t {node.u32(ntfs::kIrFirstEntry - ntfs::kIrNode)};
    std::uint64_t bound = node.u32(ntfs::kIrEntriesLength - ntfs::kIrNode);
    if (node.Overrun())
        return false;
    auto lengthAt = [&](std::uint64_t at) -> std::optional<std::uint16_t> {
        return node.Has(at, ntfs::kIeHeaderSize) ? node.GetU16(at + ntfs::kIeLength) : std::nullopt;
    };
    auto first = lengthAt(position);
    if (!first)
        return false;
    // The running total counts entry lengths from the first entry; it bounds a walk through a
    // damaged node, a sound one ends at its entry marked last.
    std::uint64_t running = *first;
    if (running > bound)
        return false;
    bool named = true;
    for (;;) {
        std::uint16_t length = *lengthAt(position);
        // An entry must lie inside the node; one that does not ends the walk before it.
        std::size_t size = length == 0 ? ntfs::kIeHeaderSize : length;
        if (size < ntfs::kIeHeaderSize || !node.Has(position, size))
            return false;
        auto entry = std::make_unique<CIndexEntry>(node.Sub(position, size));
        std::uint8_t flags = entry->Flags();
        bool last = (flags & ntfs::kIeFlagLast) != 0;
        // Every entry but the last names a file; one whose key is missing or unreadable
        // hides that file.
        if (!last && !entry->fileName)
            named = false;
        entries.InsertEntry(std::move(entry));
        if (length == 0)
            return false;
        if (last)
            return named;
        position += length;
        auto next = lengthAt(position);
        if (!next)
            return false;
        running += *next;
        if (running > bound)
            return false;
    }
}

bool IsUsableIndexBlockSize(std::uint64_t size)
{
    return size >= kSectorSize && size <= ntfs::kMaxIndexBlockSize && (size & (size - 1)) == 0;
}

CAttr_IndexRoot::CAttr_IndexRoot(unsigned char* header_, std::uint32_t headerLength_, CFileRecord* record_)
    : CAttrResident(header_, headerLength_, record_), indexRoot(value)
{
    ByteView root = Value();
    if (!root.Has(0, ntfs::kIrSize) || IndexedType() != ntfs::kTypeFileName)
        return;
    entriesComplete = WalkIndexEntries(root.Sub(ntfs::kIrNode, root.size() - ntfs::kIrNode), *this);
}

std::uint32_t CAttr_IndexRoot::IndexedType() const { return Value().u32(ntfs::kIrIndexedType); }

bool CAttr_IndexRoot::HasBlocks() const { return Value().u8(ntfs::kIrFlags) == 1; }

std::uint32_t CAttr_IndexRoot::BlockSize() const
{
    auto size = Value().GetU32(ntfs::kIrBlockSize);
    return size && IsUsableIndexBlockSize(*size) ? *size : 0;
}

CIndexBlock::~CIndexBlock() { RemoveAll(); }

CAttr_IndexAlloc::CAttr_IndexAlloc(unsigned char* header_, std::uint32_t headerLength_, CFileRecord* record_)
    : CAttrNonResident(header_, headerLength_, record_), blockSize(indexBlockSize)
{
    CountBlocks();
}

void CAttr_IndexAlloc::UseBlockSize(std::uint32_t size)
{
    if (!IsUsableIndexBlockSize(size) || sectorSize == 0 || size % sectorSize != 0 || size == blockSize)
        return;
    blockSize = size;
    CountBlocks();
}

void CAttr_IndexAlloc::RunsJoined() { CountBlocks(); }

void CAttr_IndexAlloc::CountBlocks()
{
    blockCount = 0;
    allMapped = false;
    std::uint64_t size = GetDataSize();
    if (!IsDataRunOK() || blockSize == 0 || size % blockSize != 0 || clusterSize == 0)
        return;
    // Blocks beyond the clusters the runs place on the volume could never be read (an index
    // is never sparse); counting only those keeps a damaged data size from asking for an
    // endless walk.
    // A volume of 256-byte sectors may have clusters smaller than the device's 512 bytes.
    const std::uint64_t sectors = device ? device->GetSectorCount() : 0;
    const std::uint64_t volumeClusters =
        clusterSize >= kSectorSize ? sectors / (clusterSize / kSectorSize) : sectors * (kSectorSize / clusterSize);
    std::uint64_t mapped = 0;
    for (DataRun_Entry* run : runs) {
        if (run->lcn != kSparseLcn)
            mapped += std::min(run->clusters, volumeClusters);
        if (mapped >= volumeClusters) {
            mapped = volumeClusters;
            break;
        }
    }
    std::uint64_t mappedBytes = mapped * clusterSize;
    blockCount = std::min(size, mappedBytes) / blockSize;
    allMapped = mappedBytes >= size;
}

bool CAttr_IndexAlloc::ParseIndexBlock(std::uint64_t blockNumber, CIndexBlock& block)
{
    block.RemoveAll();
    block.fault = BlockFault::OutOfRange;
    if (blockNumber >= blockCount)
        return false;
    block.blockBuffer.assign(blockSize, 0);
    std::uint32_t actual = 0;
    block.fault = BlockFault::Read;
    if (!ReadData(blockNumber * blockSize, block.blockBuffer.data(), blockSize, &actual) || actual != blockSize)
        return false;
    block.fault = BlockFault::Magic;
    if (std::memcmp(block.blockBuffer.data(), "INDX", 4) != 0)
        return false;
    block.fault = BlockFault::Fixups;
    if (!::ApplyFixups(block.blockBuffer.data(), blockSize, blockSize / sectorSize, sectorSize))
        return false;
    ByteView buffer(block.blockBuffer.data(), block.blockBuffer.size());
    bool whole = WalkIndexEntries(buffer.Sub(ntfs::kIbNode, buffer.size() - ntfs::kIbNode), block);
    block.fault = whole ? BlockFault::None : BlockFault::Entries;
    return true;
}
