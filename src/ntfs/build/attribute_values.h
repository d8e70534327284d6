// The values of the small resident attributes every file has: $STANDARD_INFORMATION and
// $FILE_NAME (the same bytes are the key of the file's entry in its folder's index).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ntfs/layout.h"

struct NtfsTimes {
    std::int64_t creation = 0;
    std::int64_t modification = 0;
    std::int64_t mftChange = 0;
    std::int64_t access = 0;
};

// Every file of a fresh volume refers to the one security descriptor in $Secure by this id.
inline constexpr std::uint32_t kDefaultSecurityId = 0x100;

std::array<std::uint8_t, ntfs::kSiSize> StandardInformationValue(const NtfsTimes& times, std::uint32_t fileAttributes);

struct FileNameFields {
    std::uint64_t parentReference = 0;
    NtfsTimes times;
    std::uint64_t allocatedBytes = 0;
    std::uint64_t dataBytes = 0;
    std::uint32_t fileAttributes = 0;
    std::u16string_view name;
    std::uint8_t nameSpace = ntfs::kNameSpaceWin32Dos;
};

std::size_t FileNameValueBytes(std::size_t nameChars);
std::vector<std::uint8_t> FileNameValue(const FileNameFields& fields);

// A file reference: the record number in the low 48 bits, its sequence number above.
constexpr std::uint64_t FileReference(std::uint64_t record, std::uint16_t sequence)
{
    return (record & ntfs::kRecordNumberMask) | (std::uint64_t {sequence} << 48);
}
