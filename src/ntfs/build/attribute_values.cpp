/*
 * Serializes the two attribute values from plain structs into byte buffers. Both start from a
 * zeroed buffer sized for the whole value and place each field at its offset from ntfs/layout.h.
 * FileNameValueBytes gives the size on its own, so an index entry can be measured without building
 * its key.
 */
#include "ntfs/build/attribute_values.h"

#include "platform/le.h"

std::array<std::uint8_t, ntfs::kSiSize> StandardInformationValue(const NtfsTimes& times, std::uint32_t fileAttributes)
{
    // Fields not set below stay zero from this initialisation.
    std::array<std::uint8_t, ntfs::kSiSize> value {};
    ByteWriter out(value.data(), value.size());
    out.u64(ntfs::kSiCreateTime, static_cast<std::uint64_t>(times.creation));
    out.u64(ntfs::kSiModifyTime, static_cast<std::uint64_t>(times.modification));
    out.u64(ntfs::kSiMftChangeTime, static_cast<std::uint64_t>(times.mftChange));
    out.u64(ntfs::kSiAccessTime, static_cast<std::uint64_t>(times.access));
    out.u32(ntfs::kSiFlags, fileAttributes);
    out.u32(ntfs::kSiSecurityId, kDefaultSecurityId);
    return value;
}

// The name has no terminator and takes two bytes per UTF-16 unit: 5 units add 10 bytes to the
// fixed part.
std::size_t FileNameValueBytes(std::size_t nameChars)
{
    return ntfs::kFnName + 2 * nameChars;
}

std::vector<std::uint8_t> FileNameValue(const FileNameFields& fields)
{
    std::vector<std::uint8_t> value(FileNameValueBytes(fields.name.size()));
    ByteWriter out(value.data(), value.size());
    out.u64(ntfs::kFnParent, fields.parentReference);
    out.u64(ntfs::kFnCreateTime, static_cast<std::uint64_t>(fields.times.creation));
    out.u64(ntfs::kFnModifyTime, static_cast<std::uint64_t>(fields.times.modification));
    out.u64(ntfs::kFnMftChangeTime, static_cast<std::uint64_t>(fields.times.mftChange));
    out.u64(ntfs::kFnAccessTime, static_cast<std::uint64_t>(fields.times.access));
    out.u64(ntfs::kFnAllocSize, fields.allocatedBytes);
    out.u64(ntfs::kFnDataSize, fields.dataBytes);
    out.u32(ntfs::kFnFlags, fields.fileAttributes);
    // The length is one byte counting UTF-16 units, so a name must have at most 255 of them.
    out.u8(ntfs::kFnNameLength, static_cast<std::uint8_t>(fields.name.size()));
    out.u8(ntfs::kFnNameSpace, fields.nameSpace);
    for (std::size_t i = 0; i < fields.name.size(); ++i)
        out.u16(ntfs::kFnName + 2 * i, static_cast<std::uint16_t>(fields.name[i]));
    return value;
}
