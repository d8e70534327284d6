#include "ntfs/file_name.h"

#include <ctime>

#include "ntfs/layout.h"
#include "platform/unicode_case.h"

char16_t UpperCaseChar(char16_t c) { return UnicodeUpper(c); }

std::uint64_t FileTimeToLocal(std::uint64_t utc)
{
    constexpr std::uint64_t kTicksPerSecond = 10000000;
    constexpr std::int64_t kEpochDelta = 11644473600;  // seconds from 1601 to 1970
    std::int64_t seconds = static_cast<std::int64_t>(utc / kTicksPerSecond) - kEpochDelta;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (!localtime_r(&t, &local))
        return utc;  // no conversion: the UTC value stays
    // The zone's offset at that moment: the local fields read as if they were UTC, less the time.
    const std::int64_t offset = static_cast<std::int64_t>(timegm(&local) - t);
    std::int64_t shifted = static_cast<std::int64_t>(utc) + offset * static_cast<std::int64_t>(kTicksPerSecond);
    return shifted < 0 ? utc : static_cast<std::uint64_t>(shifted);
}

CFileName::CFileName(ByteView structure)
{
    if (!structure.data() || !structure.Has(0, ntfs::kFnName))
        return;
    view = structure;
    fileName = structure.data();
    std::size_t length = structure.u8(ntfs::kFnNameLength);
    if (!structure.Has(ntfs::kFnName, length * 2)) {
        // The name runs past its structure: keep nothing of it.
        view = {};
        fileName = nullptr;
        return;
    }
    nameLength = static_cast<std::int32_t>(length);
    upperName.resize(length);
    for (std::size_t i = 0; i < length; ++i)
        upperName[i] = UpperCaseChar(static_cast<char16_t>(structure.u16(ntfs::kFnName + 2 * i)));
}

CFileName::~CFileName() = default;

std::u16string CFileName::GetFileName() const
{
    if (!fileName || nameLength == 0)
        return {};
    std::u16string name(static_cast<std::size_t>(nameLength), u'\0');
    for (std::size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<char16_t>(view.u16(ntfs::kFnName + 2 * i));
    return name;
}

void CFileName::GetFileTime(std::uint64_t* modified, std::uint64_t* created,
                            std::uint64_t* accessed) const
{
    auto at = [&](std::size_t offset) { return FileTimeToLocal(fileName ? view.u64(offset) : 0); };
    *modified = at(ntfs::kFnModifyTime);
    if (created)
        *created = at(ntfs::kFnCreateTime);
    if (accessed)
        *accessed = at(ntfs::kFnAccessTime);
}

std::uint8_t CFileName::NameSpace() const { return fileName ? view.u8(ntfs::kFnNameSpace) : 0; }
std::uint32_t CFileName::FileAttributes() const { return fileName ? view.u32(ntfs::kFnFlags) : 0; }
std::uint64_t CFileName::DataSizeHint() const { return fileName ? view.u64(ntfs::kFnDataSize) : 0; }
