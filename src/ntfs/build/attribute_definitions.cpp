/*
 * Lays out the table of attribute definitions as raw bytes. The rules sit in a constant array, one
 * row per attribute type, and a single pass copies each row's fields into a zeroed buffer at a
 * stride of kEntryBytes. Fields the pass does not write, such as the display rule, therefore read
 * as zero.
 */
#include "ntfs/build/attribute_definitions.h"

#include <string_view>

#include "platform/le.h"

namespace {

// One entry: the name (64 UTF-16 units), the type, the display rule, the collation, the
// flags, the least and the largest size.
constexpr std::size_t kEntryBytes = 0xA0;
constexpr std::size_t kType = 0x80;
constexpr std::size_t kCollation = 0x88;
constexpr std::size_t kFlags = 0x8C;
constexpr std::size_t kMinSize = 0x90;
constexpr std::size_t kMaxSize = 0x98;
constexpr std::size_t kTableBytes = 2560;

// Flags: may be indexed, always resident, logged when non-resident.
constexpr std::uint32_t kIndexable = 0x02;
constexpr std::uint32_t kResident = 0x40;
constexpr std::uint32_t kLogNonResident = 0x80;
constexpr std::uint64_t kAny = ~std::uint64_t {0};

struct Definition {
    std::u16string_view name;
    std::uint32_t type;
    std::uint32_t collation;
    std::uint32_t flags;
    std::uint64_t minSize;
    std::uint64_t maxSize;
};

// Rows are written in this order, which is ascending by type. A largest size of kAny has all bits
// set and so sets no upper limit.
constexpr Definition kDefinitions[] = {
    {u"$STANDARD_INFORMATION", 0x10, 0, kResident, 0x30, 0x48},
    {u"$ATTRIBUTE_LIST", 0x20, 0, kLogNonResident, 0, kAny},
    {u"$FILE_NAME", 0x30, 1, kIndexable | kResident, 0x44, 0x242},
    {u"$OBJECT_ID", 0x40, 0, kResident, 0, 0x100},
    {u"$SECURITY_DESCRIPTOR", 0x50, 0, kLogNonResident, 0, kAny},
    {u"$VOLUME_NAME", 0x60, 0, kResident, 2, 0x100},
    {u"$VOLUME_INFORMATION", 0x70, 0, kResident, 0xC, 0xC},
    {u"$DATA", 0x80, 0, 0, 0, kAny},
    {u"$INDEX_ROOT", 0x90, 0, kResident, 0, kAny},
    {u"$INDEX_ALLOCATION", 0xA0, 0, kLogNonResident, 0, kAny},
    {u"$BITMAP", 0xB0, 0, kLogNonResident, 0, kAny},
    {u"$REPARSE_POINT", 0xC0, 0, kLogNonResident, 0, 0x4000},
    {u"$EA_INFORMATION", 0xD0, 0, kResident, 8, 8},
    {u"$EA", 0xE0, 0, 0, 0, 0x10000},
    {u"$LOGGED_UTILITY_STREAM", 0x100, 0, kLogNonResident, 0, 0x10000},
};

}  // namespace

std::vector<std::uint8_t> AttributeDefinitionTable()
{
    // The 15 rows take 15 * 160 = 2400 bytes, which leaves 160 zero bytes at the end. One more row
    // would use them up; a second would not fit.
    std::vector<std::uint8_t> table(kTableBytes);
    ByteWriter w(table.data(), table.size());
    std::size_t at = 0;
    for (const Definition& d : kDefinitions) {
        // The name field has 0x80 bytes, or 64 units, before the type begins; a shorter name keeps
        // zeros behind it.
        for (std::size_t i = 0; i < d.name.size(); ++i)
            w.u16(at + 2 * i, static_cast<std::uint16_t>(d.name[i]));
        w.u32(at + kType, d.type);
        w.u32(at + kCollation, d.collation);
        w.u32(at + kFlags, d.flags);
        w.u64(at + kMinSize, d.minSize);
        w.u64(at + kMaxSize, d.maxSize);
        at += kEntryBytes;
    }
    return table;
}
