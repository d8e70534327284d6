/*
 * Reads NTFS attributes from the bytes of a file record: resident ones, whose value lies inside
 * the record, and non-resident ones, whose data lies in clusters described by a run list. For the
 * latter, construction decodes the list into runs of consecutive virtual clusters (VCNs). ReadData
 * then works down in layers, from bytes to virtual clusters, to logical clusters (LCNs) and
 * finally to device sectors. Attributes point into the record's buffer rather than copying it, so
 * that buffer has to outlive their use.
 */
#include "ntfs/attr_base.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "device/volume_device.h"
#include "log/log.h"
#include "ntfs/file_record.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

CAttrBase::CAttrBase(unsigned char* header_, std::uint32_t headerLength_, CFileRecord* record_)
    : header(header_), headerLength(headerLength_), record(record_)
{
    if (record && record->volume) {
        sectorSize = record->volume->sectorSize;
        clusterSize = record->volume->clusterSize;
        indexBlockSize = record->volume->indexBlockSize;
        device = record->volume->device;
    }
}

// Attributes must not touch the record bytes here: extension records may already be gone.
CAttrBase::~CAttrBase() = default;

std::uint32_t CAttrBase::GetType() const { return Header().u32(ntfs::kAttrType); }

bool CAttrBase::IsNonResident() const { return Header().u8(ntfs::kAttrNonResident) != 0; }

std::u16string CAttrBase::GetAttrName() const
{
    ByteView h = Header();
    std::size_t count = h.u8(ntfs::kAttrNameLength);
    std::size_t offset = h.u16(ntfs::kAttrNameOffset);
    // The stored length counts UTF-16 units, so twice as many bytes must fit. An unnamed attribute
    // and a name that runs past the attribute both give an empty string.
    if (count == 0 || !h.Has(offset, count * 2))
        return {};
    std::u16string name(count, u'\0');
    for (std::size_t i = 0; i < count; ++i)
        name[i] = static_cast<char16_t>(h.u16(offset + 2 * i));
    return name;
}

CAttrResident::CAttrResident(unsigned char* header_, std::uint32_t headerLength_,
                             CFileRecord* record_)
    : CAttrBase(header_, headerLength_, record_), value(header_)
{
    ByteView h = Header();
    std::uint32_t length = h.u32(ntfs::kResValueLength);
    std::uint16_t offset = h.u16(ntfs::kResValueOffset);
    if (!h.Overrun() && h.Has(offset, length)) {
        value = header + offset;
        valueLength = length;
        // A value that overlaps the resident header fields can still be read, but is not marked as
        // in place.
        valueInPlace = offset >= ntfs::kResHeaderSize;
    }
}

std::uint64_t CAttrResident::GetDataSize(std::uint64_t* allocated) const
{
    if (allocated)
        *allocated = valueLength;
    return valueLength;
}

bool CAttrResident::ReadData(std::uint64_t offset, void* buffer, std::uint32_t length,
                             std::uint32_t* actual)
{
    *actual = 0;
    if (length == 0)
        return true;
    // An offset exactly at the end fails here, whereas the non-resident ReadData accepts it and
    // delivers zero bytes.
    if (offset >= valueLength)
        return false;
    // Never more than `length`, which is 32-bit.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, valueLength - offset));
    std::memcpy(buffer, value + offset, count);
    *actual = count;
    return true;
}

CAttrNonResident::CAttrNonResident(unsigned char* header_, std::uint32_t headerLength_,
                                   CFileRecord* record_)
    : CAttrBase(header_, headerLength_, record_)
{
    // Without a cluster size the run list stays undecoded, and reads of one byte or more are
    // refused too.
    if (clusterSize == 0)
        return;
    // No cluster buffer yet: most attributes are never read in part, and a volume with many
    // files would otherwise keep one cluster per file for the whole conversion.
    runsOK = ParseDataRuns();
}

std::uint64_t CAttrNonResident::StartVcn() const { return Header().u64(ntfs::kNonResStartVcn); }
std::uint64_t CAttrNonResident::LastVcn() const { return Header().u64(ntfs::kNonResLastVcn); }

bool CAttrNonResident::SetLastVcn(std::uint64_t vcn)
{
    // This changes the record's own bytes; runs that are already decoded stay as they are.
    ByteWriter w(header, headerLength);
    w.u64(ntfs::kNonResLastVcn, vcn);
    return !w.Overrun();
}

std::uint64_t CAttrNonResident::GetDataSize(std::uint64_t* allocated) const
{
    if (allocated)
        *allocated = Header().u64(ntfs::kNonResAllocSize);
    return Header().u64(ntfs::kNonResDataSize);
}

std::uint64_t CAttrNonResident::GetInitializedSize() const { return Header().u64(ntfs::kNonResInitSize); }

// Decodes one run at cursor and leaves `run` untouched on failure. The low half of the first byte
// gives the size of the length field, the high half that of the offset field, and both fields are
// little-endian. The bytes 21 10 00 02 mean 16 clusters, a delta of 512 and a size of 4.
bool DecodeRun(ByteView runList, std::size_t cursor, DecodedRun& run)
{
    if (!runList.Has(cursor, 1))
        return false;
    std::uint8_t h = runList.u8(cursor);
    std::size_t lengthSize = h & 0x0F;
    std::size_t offsetSize = h >> 4;
    if (lengthSize > 8 || offsetSize > 8)
        return false;
    if (!runList.Has(cursor + 1, lengthSize + offsetSize))
        return false;
    std::uint64_t length = 0;
    for (std::size_t i = lengthSize; i-- > 0;)
        length = (length << 8) | runList.u8(cursor + 1 + i);
    if (length >> 63)
        return false;
    // A single offset byte F0 becomes -16, a run that starts 16 clusters before the previous one.
    // Eight offset bytes fill the value already, and shifting by 64 bits would be undefined.
    std::uint64_t delta = 0;
    std::size_t deltaAt = cursor + 1 + lengthSize;
    for (std::size_t i = offsetSize; i-- > 0;)
        delta = (delta << 8) | runList.u8(deltaAt + i);
    // Sign-extend from the top bit of the last offset byte.
    if (offsetSize > 0 && offsetSize < 8 && (runList.u8(deltaAt + offsetSize - 1) & 0x80))
        delta |= ~std::uint64_t {0} << (8 * offsetSize);
    run.length = length;
    run.delta = static_cast<std::int64_t>(delta);
    run.size = 1 + lengthSize + offsetSize;
    return true;
}

// The run list starts at the offset held at 0x20 and may not run past the attribute record;
// it ends at its zero header byte. A list that reaches the record's end without that byte, or
// holds a run that cannot be decoded, has lost its end: what follows the last good run is not
// known to be the end of the data, so the runs are not usable (those decoded are kept).
bool CAttrNonResident::ParseDataRuns()
{
    ByteView h = Header();
    std::uint16_t listOffset = h.u16(ntfs::kNonResRunListOffset);
    if (h.Overrun() || !h.Has(ntfs::kNonResHeaderSize, 0) || listOffset > headerLength)
        return false;
    ByteView runList = h.Sub(listOffset, headerLength - listOffset);
    std::uint64_t vcn = StartVcn();
    std::uint64_t last = LastVcn();
    std::int64_t lcn = 0;
    std::size_t cursor = 0;
    if (!runList.Has(cursor, 1))
        return false;
    // A terminator in first place is a valid, empty list.
    if (runList.u8(cursor) == 0)
        return true;
    for (;;) {
        DecodedRun decoded;
        if (!DecodeRun(runList, cursor, decoded))
            return false;
        cursor += decoded.size;
        // Each delta counts from the start of the last run that has an LCN. A zero delta marks a
        // sparse run and leaves lcn alone: deltas 100, 0 and -20 give LCN 100, sparse and LCN 80.
        if (__builtin_add_overflow(lcn, decoded.delta, &lcn) || lcn < 0)
            return false;
        auto run = std::make_unique<DataRun_Entry>();
        run->lcn = decoded.delta == 0 ? kSparseLcn : lcn;
        run->clusters = decoded.length;
        run->startVcn = vcn;
        // lastVcn is inclusive: 16 clusters from VCN 0 end at 15, and the next run starts at 16.
        run->lastVcn = vcn + decoded.length - 1;
        vcn += decoded.length;
        // A run beyond the header's last VCN contradicts the attribute itself, so this failure,
        // unlike the others, also drops the runs decoded so far.
        if (run->lastVcn > last) {
            runs.RemoveAll();
            return false;
        }
        runs.InsertEntry(std::move(run));
        if (!runList.Has(cursor, 1))
            return false;
        if (runList.u8(cursor) == 0)
            return true;
    }
}

bool CAttrNonResident::ReadRawClusters(void* buffer, std::uint32_t count, std::int64_t lcn)
{
    std::uint64_t bytes = static_cast<std::uint64_t>(count) * clusterSize;
    // Sparse runs have no clusters on disk and read as zeros, even without a device.
    if (lcn == kSparseLcn) {
        std::memset(buffer, 0, bytes);
        return true;
    }
    // The comparison with UINT64_MAX / clusterSize comes first so that the product below cannot
    // wrap. Positions and counts go to the device in units of kSectorSize, not of the volume's
    // sectorSize.
    bool ok = device && lcn >= 0 &&
              static_cast<std::uint64_t>(lcn) <= UINT64_MAX / clusterSize &&
              device->ReadSectors(buffer, static_cast<std::uint64_t>(lcn) * clusterSize / kSectorSize,
                                  bytes / kSectorSize);
    if (!ok) {
        LogError("Cannot read cluster with LCN %lld\n", static_cast<long long>(lcn));
        return false;
    }
    return true;
}

// Returns true even if the runs end early or a cluster read fails. Callers must compare
// actualBytes with what they asked for, as ReadData does.
bool CAttrNonResident::ReadVirtualClusters(void* buffer, std::uint64_t vcn, std::uint32_t count,
                                           std::uint32_t bufferSize, std::uint32_t* actualBytes)
{
    *actualBytes = 0;
    if (clusterSize == 0)
        return false;
    std::uint64_t span = LastVcn() - StartVcn() + 1;
    // Subtracting after count is known to fit avoids a sum of vcn and count that could wrap.
    if (count > span || vcn > span - count)
        return false;
    if (bufferSize < static_cast<std::uint64_t>(count) * clusterSize)
        return false;
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t read = 0;
    // One forward pass: the runs are in ascending VCN order.
    for (DataRun_Entry* run : runs) {
        if (count == 0)
            break;
        if (vcn < run->startVcn || vcn > run->lastVcn)
            continue;
        // Reading 6 clusters from VCN 14 over runs 0-15 and 16-31 takes 2 from the first run, then
        // 4 from VCN 16 in the second.
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, run->lastVcn - vcn + 1));
        std::int64_t lcn = run->lcn == kSparseLcn
                               ? kSparseLcn
                               : run->lcn + static_cast<std::int64_t>(vcn - run->startVcn);
        if (!ReadRawClusters(out, n, lcn))
            break;
        out += static_cast<std::size_t>(n) * clusterSize;
        read += n;
        count -= n;
        vcn += n;
    }
    *actualBytes = static_cast<std::uint32_t>(read * clusterSize);
    return true;
}

// Clips the request to the data size and reads it in up to three parts. With 4096-byte clusters,
// offset 5000 and length 10000, the head gives 3192 bytes of cluster 1, the middle all 4096 of
// cluster 2 and the tail 2712 of cluster 3.
bool CAttrNonResident::ReadData(std::uint64_t offset, void* buffer, std::uint32_t length,
                                std::uint32_t* actual)
{
    *actual = 0;
    if (length == 0)
        return true;
    std::uint64_t size = GetDataSize();
    if (offset > size || clusterSize == 0)
        return false;
    if (length > size - offset)
        length = static_cast<std::uint32_t>(size - offset);
    if (length == 0)
        return true;
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t vcn = offset / clusterSize;
    std::uint32_t r = static_cast<std::uint32_t>(offset % clusterSize);
    std::uint32_t got = 0;

    // Only a read that starts or ends inside a cluster needs the buffer.
    if (r != 0 || length % clusterSize != 0)
        clusterBuffer.resize(clusterSize);
    // Head: the part of a cluster that starts inside it.
    if (r != 0) {
        if (!ReadVirtualClusters(clusterBuffer.data(), vcn, 1, clusterSize, &got) || got != clusterSize)
            return false;
        std::uint32_t n = std::min(length, clusterSize - r);
        std::memcpy(out, clusterBuffer.data() + r, n);
        out += n;
        length -= n;
        *actual += n;
        ++vcn;
        if (length == 0)
            return true;
    }
    // Middle: whole clusters straight into the caller's buffer.
    std::uint32_t whole = length / clusterSize;
    if (whole > 0) {
        std::uint32_t bytes = whole * clusterSize;
        // On failure, *actual still counts the bytes that the head has delivered.
        if (!ReadVirtualClusters(out, vcn, whole, bytes, &got) || got != bytes)
            return false;
        out += bytes;
        length -= bytes;
        *actual += bytes;
        vcn += whole;
        // Anything left over means the read started or ended inside a cluster, so clusterBuffer
        // was already sized above.
        if (length == 0)
            return true;
    }
    // Tail: the start of one more cluster.
    if (!ReadVirtualClusters(clusterBuffer.data(), vcn, 1, clusterSize, &got) || got != clusterSize)
        return false;
    std::memcpy(out, clusterBuffer.data(), length);
    *actual += length;
    return true;
}

void SortRuns(CSList<DataRun_Entry>& runs)
{
    // Moving the runs through a map keyed by startVcn restores the ascending order that
    // ReadVirtualClusters needs for its single pass. Of several runs with one startVcn, the first
    // in the list is kept.
    std::map<std::uint64_t, std::unique_ptr<DataRun_Entry>> ordered;
    while (auto run = runs.PopFront()) {
        std::uint64_t key = run->startVcn;
        ordered.try_emplace(key, std::move(run));  // a repeated startVcn is dropped
    }
    for (auto& [vcn, run] : ordered)
        runs.InsertEntry(std::move(run));
}
