// The geometry read from boot sectors mkfs.fat made, FAT12, FAT16 and FAT32, judged against what
// fsck.fat reports of the same images; damaged sectors are refused, and a FAT12/16 volume is
// not taken where only FAT32 makes sense.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fat/boot_record.h"
#include "fat/root_file.h"
#include "platform/le.h"
#include "support/command.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

using namespace fat32;

namespace {

// The number in front of `label` on the line of fsck.fat's verbose report that holds it, or
// after it when `after` is set; ~0 when there is none.
std::uint64_t Reported(const std::string& report, const std::string& label, bool after = false)
{
    const std::size_t at = report.find(label);
    if (at == std::string::npos)
        return ~std::uint64_t {0};
    // Without `after` the search starts at the line break before the label, or at 0 on the first
    // line, and takes the first number from there. In "2 FATs, 16 bit entries" the label "FATs,"
    // thus gives 2, and with `after` it gives 16.
    std::size_t i = after ? at + label.size() : report.rfind('\n', at);
    i = i == std::string::npos ? 0 : i;
    while (i < report.size() && !std::isdigit(static_cast<unsigned char>(report[i])))
        ++i;
    return std::strtoull(report.c_str() + i, nullptr, 10);
}

// The first `bytes` of the image, or all of it.
std::vector<std::uint8_t> ReadImage(const std::string& path, std::size_t bytes = ~std::size_t {0})
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::vector<std::uint8_t> image(std::min<std::size_t>(bytes, static_cast<std::size_t>(in.tellg())));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return image;
}

// The span has a fixed extent and nothing here checks the vector, so the image must hold at least
// kSectorBytes. The span points into the vector, which has to outlive it.
std::span<const std::uint8_t, kSectorBytes> Sector0(const std::vector<std::uint8_t>& image)
{
    return std::span<const std::uint8_t, kSectorBytes>(image.data(), kSectorBytes);
}

}  // namespace

TEST(BootGeometry, ReadAsFsckReadsEveryFatWidth)
{
    if (!HasProgram("mkfs.fat") || !HasProgram("fsck.fat"))
        GTEST_SKIP() << "needs dosfstools";
    const struct {
        const char* options;
        unsigned mib;
        FatType type;
    } cases[] = {
        {"-F 12 -s 4", 2, FatType::kFat12},
        {"-F 12 -s 1 -r 112", 1, FatType::kFat12},
        {"-F 16 -s 4", 20, FatType::kFat16},
        // Past 65535 sectors: the total moves to the 32-bit field.
        {"-F 16 -s 8 -r 1024", 64, FatType::kFat16},
        {"-F 32 -s 1", 40, FatType::kFat32},
        {"-F 32 -s 2 -R 40", 80, FatType::kFat32},
    };
    TempDir dir("quorvex-geometry");
    ASSERT_FALSE(dir.path.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string image = dir.path + "/fat.img";
        // The old image is removed first because truncate keeps the content of an existing file,
        // and sectors of the previous case would remain in the new one.
        ASSERT_EQ(RunCommand("rm -f " + ShellQuote(image) + " && truncate -s " + std::to_string(c.mib) + "M " +
                             ShellQuote(image) + " && mkfs.fat " + c.options + " " + ShellQuote(image) + " >/dev/null")
                      .status,
                  0);
        const std::string report = RunCommand("fsck.fat -n -v " + ShellQuote(image) + " 2>&1").output;
        const std::vector<std::uint8_t> bytes = ReadImage(image, kSectorBytes);
        ASSERT_EQ(bytes.size(), kSectorBytes);

        const std::optional<BootGeometry> g = CheckedBootGeometry(Sector0(bytes));
        ASSERT_TRUE(g.has_value()) << report;
        EXPECT_EQ(g->type, c.type);
        // Holds because the enumerators have the FAT width in bits as their value: 12, 16 or 32.
        EXPECT_EQ(static_cast<unsigned>(g->type), Reported(report, "FATs,", true));
        EXPECT_EQ(g->bytesPerSector, Reported(report, "bytes per logical sector"));
        EXPECT_EQ(std::uint64_t {g->sectorsPerCluster} * g->bytesPerSector, Reported(report, "bytes per cluster"));
        EXPECT_EQ(g->reservedSectors, Reported(report, "reserved sector"));
        EXPECT_EQ(g->fatCount, Reported(report, "FATs,"));
        EXPECT_EQ(g->fatSize, Reported(report, "(=", true));
        EXPECT_EQ(g->totalSectors, Reported(report, "sectors total"));
        // Reported takes the first match in its text, and other areas have a "(sector" of their
        // own. Cutting the report at this line makes the data area's the first.
        const std::size_t dataLine = report.find("Data area");
        ASSERT_NE(dataLine, std::string::npos);
        EXPECT_EQ(g->FirstDataSector(), Reported(report.substr(dataLine), "(sector", true));
        EXPECT_EQ(g->ClusterCount(), Reported(report, "data clusters"));
        if (c.type == FatType::kFat32) {
            EXPECT_EQ(g->rootEntries, 0u);
            EXPECT_EQ(g->rootCluster, kFirstDataCluster);
        } else {
            EXPECT_EQ(g->rootEntries, Reported(report, "root directory entries"));
            EXPECT_EQ(g->rootCluster, 0u);
        }

        // Only a FAT32 volume is one whose root the undo looks through.
        if (c.type != FatType::kFat32) {
            CMemoryDevice device(ReadImage(image));
            const ShortName11 name = {'N', 'O', 'N', 'E', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            EXPECT_FALSE(FindRootFile(device, name).has_value());
        }
    }
}

TEST(BootGeometry, DamagedSectorsAreRefused)
{
    if (!HasProgram("mkfs.fat"))
        GTEST_SKIP() << "needs dosfstools";
    TempDir dir("quorvex-geometry");
    ASSERT_FALSE(dir.path.empty());
    const std::string image = dir.path + "/fat.img";
    ASSERT_EQ(RunCommand("truncate -s 20M " + ShellQuote(image) + " && mkfs.fat -F 16 -s 4 " + ShellQuote(image) +
                         " >/dev/null")
                  .status,
              0);
    const std::vector<std::uint8_t> whole = ReadImage(image, kSectorBytes);
    // The untouched sector has to pass, or the refusals below would say nothing about the one
    // field each case damages.
    ASSERT_TRUE(CheckedBootGeometry(Sector0(whole)).has_value());

    // The volume has 40960 sectors, few enough for the 16-bit total, so the cases edit the field
    // in use. At 4 sectors a cluster that is about 10,200 clusters, whose 2-byte entries need some
    // 40 sectors a FAT: 4 sectors are too few, and two FATs with the root do not fit in 100.
    const struct {
        const char* what;
        std::size_t offset;
        unsigned width;  // bytes
        std::uint32_t value;
    } cases[] = {
        {"sector size not a power of two", kBootBytesPerSector, 2, 768},
        {"sector size too small", kBootBytesPerSector, 2, 256},
        {"cluster size not a power of two", kBootSectorsPerCluster, 1, 3},
        {"no cluster size", kBootSectorsPerCluster, 1, 0},
        {"no reserved sectors", kBootReservedSectors, 2, 0},
        {"no FAT", kBootFatCount, 1, 0},
        {"FAT too small for the clusters", kBootFatSize16, 2, 4},
        {"FATs and root past the end", kBootTotalSectors16, 2, 100},
        {"root directory past the end", kBootRootEntries, 2, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so damage does not add up.
        std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + kSectorBytes);
        ByteWriter w(bytes.data(), bytes.size());
        // Only width 1 is told apart; any other width is written as 16 bits.
        if (c.width == 1)
            w.u8(c.offset, static_cast<std::uint8_t>(c.value));
        else
            w.u16(c.offset, static_cast<std::uint16_t>(c.value));
        ASSERT_FALSE(w.Overrun());
        // 65535 entries of 32 bytes fill 4096 sectors, which the 40960 of this volume could still
        // hold. 200 sectors are enough for the FATs and the original root but not for this one, so
        // it is the root size that gets the sector refused.
        if (c.offset == kBootRootEntries) {
            // Shrink the volume so the largest root no longer leaves a data area.
            w.u16(kBootTotalSectors16, 200);
        }
        EXPECT_FALSE(CheckedBootGeometry(Sector0(bytes)).has_value());
    }
}
