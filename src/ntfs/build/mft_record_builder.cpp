/*
 * Assembles a FILE record in place in the caller's buffer. The constructor clears it and writes
 * the header, each Add call appends one attribute at `used` and moves `used` on, and Finish closes
 * the record behind the last attribute. The size functions do the same rounding as the Add
 * methods, so a size planned with them is the size an attribute takes. The builder keeps the order
 * of the calls and does not sort, so the caller must add attributes in type order.
 */
#include "ntfs/build/mft_record_builder.h"

#include <algorithm>

#include "ntfs/build/update_sequence.h"
#include "ntfs/layout.h"
#include "platform/le.h"

namespace {

constexpr std::size_t Align8(std::size_t n)
{
    // Rounds up to a multiple of 8: 24 stays 24, 25 becomes 32.
    return (n + 7) & ~std::size_t {7};
}

constexpr std::size_t kEndMarkerBytes = 8;

void PutName(ByteWriter& out, std::size_t offset, std::u16string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i)
        out.u16(offset + 2 * i, static_cast<std::uint16_t>(name[i]));
}

}  // namespace

std::size_t ResidentAttributeBytes(std::size_t nameChars, std::size_t valueBytes)
{
    // The header with its name and the value are rounded separately, so the value also starts on
    // an 8-byte boundary; a 5-byte value takes 8 bytes.
    return Align8(ntfs::kResHeaderSize + 2 * nameChars) + Align8(valueBytes);
}

std::size_t NonResidentAttributeBytes(std::size_t nameChars, std::size_t runListBytes)
{
    return Align8(ntfs::kNonResHeaderSize + 2 * nameChars) + Align8(runListBytes);
}

std::size_t RecordAttributeRoom()
{
    return ntfs::kRecordBytes - ntfs::kRecordAttrsStart - kEndMarkerBytes;
}

MftRecordBuilder::MftRecordBuilder(std::span<std::uint8_t> record_, std::uint32_t number, std::uint16_t sequence,
                                   std::uint16_t flags)
    : record(record_), used(ntfs::kRecordAttrsStart)
{
    // Clearing first leaves padding and unset fields zero whatever the buffer held. Without
    // SetBaseRecord the base reference stays 0, which marks a base record.
    std::fill(record.begin(), record.end(), std::uint8_t {0});
    ByteWriter out(record.data(), record.size());
    out.bytesAt(0, "FILE", 4);
    out.u16(ntfs::kRecordSequence, sequence);
    out.u16(ntfs::kRecordFirstAttr, static_cast<std::uint16_t>(ntfs::kRecordAttrsStart));
    out.u16(ntfs::kRecordFlags, flags);
    out.u32(ntfs::kRecordBytesAllocated, static_cast<std::uint32_t>(record.size()));
    out.u32(ntfs::kRecordNumber, number);
}

void MftRecordBuilder::SetLinkCount(std::uint16_t links)
{
    ByteWriter(record.data(), record.size()).u16(ntfs::kRecordLinkCount, links);
}

void MftRecordBuilder::SetBaseRecord(std::uint64_t reference)
{
    ByteWriter(record.data(), record.size()).u64(ntfs::kRecordBase, reference);
}

bool MftRecordBuilder::AddResident(std::uint32_t type, std::u16string_view name, std::span<const std::uint8_t> value,
                                   bool indexed)
{
    const std::size_t length = ResidentAttributeBytes(name.size(), value.size());
    // Each append passes this test, so `used` plus the end marker stays within the record and the
    // unsigned subtraction does not wrap.
    if (length > record.size() - kEndMarkerBytes - used)
        return false;
    const std::size_t valueOffset = Align8(ntfs::kResHeaderSize + 2 * name.size());
    ByteWriter out(record.data() + used, length);
    out.u32(ntfs::kAttrType, type);
    out.u32(ntfs::kAttrLength, static_cast<std::uint32_t>(length));
    out.u8(ntfs::kAttrNonResident, 0);
    out.u8(ntfs::kAttrNameLength, static_cast<std::uint8_t>(name.size()));
    out.u16(ntfs::kAttrNameOffset, static_cast<std::uint16_t>(ntfs::kResHeaderSize));
    // Instances count from 0 in the order of the Add calls; an attribute list that refers to them
    // depends on that order.
    out.u16(ntfs::kAttrInstance, nextInstance++);
    out.u32(ntfs::kResValueLength, static_cast<std::uint32_t>(value.size()));
    out.u16(ntfs::kResValueOffset, static_cast<std::uint16_t>(valueOffset));
    out.u8(ntfs::kResIndexed, indexed ? 1 : 0);
    PutName(out, ntfs::kResHeaderSize, name);
    if (!value.empty())
        out.bytesAt(valueOffset, value.data(), value.size());
    if (out.Overrun())
        return false;
    used += length;
    return true;
}

bool MftRecordBuilder::AddNonResident(std::uint32_t type, std::u16string_view name, const NonResidentValue& value)
{
    const std::size_t length = NonResidentAttributeBytes(name.size(), value.runList.size());
    if (length > record.size() - kEndMarkerBytes - used)
        return false;
    const std::size_t runsOffset = Align8(ntfs::kNonResHeaderSize + 2 * name.size());
    ByteWriter out(record.data() + used, length);
    out.u32(ntfs::kAttrType, type);
    out.u32(ntfs::kAttrLength, static_cast<std::uint32_t>(length));
    out.u8(ntfs::kAttrNonResident, 1);
    out.u8(ntfs::kAttrNameLength, static_cast<std::uint8_t>(name.size()));
    out.u16(ntfs::kAttrNameOffset, static_cast<std::uint16_t>(ntfs::kNonResHeaderSize));
    out.u16(ntfs::kAttrInstance, nextInstance++);
    out.u64(ntfs::kNonResStartVcn, value.firstVcn);
    out.u64(ntfs::kNonResLastVcn, value.lastVcn);
    out.u16(ntfs::kNonResRunListOffset, static_cast<std::uint16_t>(runsOffset));
    out.u64(ntfs::kNonResAllocSize, value.allocatedBytes);
    out.u64(ntfs::kNonResDataSize, value.dataBytes);
    out.u64(ntfs::kNonResInitSize, value.initializedBytes);
    PutName(out, ntfs::kNonResHeaderSize, name);
    out.bytesAt(runsOffset, value.runList.data(), value.runList.size());
    if (out.Overrun())
        return false;
    used += length;
    return true;
}

bool MftRecordBuilder::Finish()
{
    ByteWriter out(record.data(), record.size());
    out.u32(used, ntfs::kAttrEnd);
    out.u32(ntfs::kRecordBytesInUse, static_cast<std::uint32_t>(used + kEndMarkerBytes));
    out.u16(ntfs::kRecordNextInstance, nextInstance);
    // The update sequence comes last because it saves the final two bytes of each sector in its
    // array and overwrites them, so the end marker, the sizes and the link count must already be
    // in place.
    return !out.Overrun() && ProtectWithUpdateSequence(record, ntfs::kRecordUsa, 1);
}
