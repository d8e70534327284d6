// The parts of a .zip file we write (PKWARE APPNOTE): local header, central directory entry,
// end of central directory, and the extended-timestamp extra field (0x5455).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip {

inline constexpr std::uint16_t kVersionNeeded = 20;           // 2.0: deflate
inline constexpr std::uint16_t kVersionMadeBy = 3 << 8 | 20;  // Unix, 2.0
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kFlagUtf8Name = 1 << 11;

namespace local {
inline constexpr std::uint32_t kSignature = 0x04034b50;
inline constexpr std::size_t kSignatureOff = 0;
inline constexpr std::size_t kVersionOff = 4;
inline constexpr std::size_t kFlagsOff = 6;
inline constexpr std::size_t kMethodOff = 8;
inline constexpr std::size_t kTimeOff = 10;   // DOS time
inline constexpr std::size_t kDateOff = 12;   // DOS date
inline constexpr std::size_t kCrcOff = 14;
inline constexpr std::size_t kCompressedOff = 18;
inline constexpr std::size_t kSizeOff = 22;
inline constexpr std::size_t kNameLengthOff = 26;
inline constexpr std::size_t kExtraLengthOff = 28;
inline constexpr std::size_t kSize = 30;  // the name and extra field follow
}  // namespace local

namespace central {
inline constexpr std::uint32_t kSignature = 0x02014b50;
inline constexpr std::size_t kSignatureOff = 0;
inline constexpr std::size_t kMadeByOff = 4;
inline constexpr std::size_t kVersionOff = 6;
inline constexpr std::size_t kFlagsOff = 8;
inline constexpr std::size_t kMethodOff = 10;
inline constexpr std::size_t kTimeOff = 12;
inline constexpr std::size_t kDateOff = 14;
inline constexpr std::size_t kCrcOff = 16;
inline constexpr std::size_t kCompressedOff = 20;
inline constexpr std::size_t kSizeOff = 24;
inline constexpr std::size_t kNameLengthOff = 28;
inline constexpr std::size_t kExtraLengthOff = 30;
inline constexpr std::size_t kCommentLengthOff = 32;
inline constexpr std::size_t kDiskOff = 34;
inline constexpr std::size_t kInternalAttrOff = 36;
inline constexpr std::size_t kExternalAttrOff = 38;  // Unix mode in the high 16 bits
inline constexpr std::size_t kLocalOffsetOff = 42;
inline constexpr std::size_t kSize = 46;
}  // namespace central

namespace end {
inline constexpr std::uint32_t kSignature = 0x06054b50;
inline constexpr std::size_t kSignatureOff = 0;
inline constexpr std::size_t kDiskOff = 4;
inline constexpr std::size_t kCentralDiskOff = 6;
inline constexpr std::size_t kDiskEntriesOff = 8;
inline constexpr std::size_t kEntriesOff = 10;
inline constexpr std::size_t kCentralSizeOff = 12;
inline constexpr std::size_t kCentralOffsetOff = 16;
inline constexpr std::size_t kCommentLengthOff = 20;
inline constexpr std::size_t kSize = 22;
}  // namespace end

// Extended timestamp: id, data size, flags (bit 0 mtime, bit 1 atime), then the times as
// 32-bit Unix seconds. The local header carries both times, the central entry only mtime.
namespace timestamp {
inline constexpr std::uint16_t kId = 0x5455;
inline constexpr std::uint8_t kHasMtime = 1;
inline constexpr std::uint8_t kHasAtime = 2;
inline constexpr std::size_t kLocalSize = 4 + 1 + 4 + 4;
inline constexpr std::size_t kCentralSize = 4 + 1 + 4;
}  // namespace timestamp

}  // namespace zip
