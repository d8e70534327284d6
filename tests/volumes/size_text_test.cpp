// The size and file-system texts of the volume list and the execution page.
#include <gtest/gtest.h>

#include "volumes/size_text.h"

namespace {

TEST(FormatSize, UnitsAndPlaces)
{
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.000 B"},
        {999, "999.0 B"},
        {1000, "1000 B"},
        {1023, "1023 B"},
        {1024, "1.000 KB"},
        {1536, "1.500 KB"},
        {10 * 1024, "10.00 KB"},
        {5ull << 30, "5.000 GB"},
        {1ull << 40, "1.000 TB"},
        {2048ull << 40, "2048 TB"},  // no unit above TB
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(FsTypeName, KnownAndUnknown)
{
    const char* names[] = {"", "NTFS", "FAT12", "FAT16", "FAT32", ""};
    for (int type = 0; type < 6; ++type)
        EXPECT_EQ(FsTypeName(type), names[type]) << type;
    EXPECT_EQ(FsTypeName(-1), "");
}

}  // namespace
