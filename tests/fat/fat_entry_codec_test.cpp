// The FAT entry codec and FSInfo's free count against volumes mkfs.fat and mtools made, of each
// width: a file's chain freed in every FAT copy through the codec (its directory entry marked
// deleted, FSInfo given the clusters back) must leave a volume that fsck.fat finds clean, the
// files beside it whole as mtools reads them, and a free count that matches mtools' own.
#include <gtest/gtest.h>

#include <fstream>

#include "fat/boot_record.h"
#include "fat/dir_entry.h"
#include "fat/fat_chains.h"
#include "fat/fat_entry_codec.h"
#include "fat/fs_info.h"
#include "platform/le.h"
#include "support/fat_image.h"
#include "support/fat_judge.h"
#include "support/temp_dir.h"

namespace {

using Image = std::vector<std::uint8_t>;

Image Load(const std::string& path)
{
    Image bytes(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void Store(const std::string& path, const Image& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::span<std::uint8_t> FatCopy(Image& image, const BootGeometry& g, std::uint32_t copy)
{
    const std::size_t start = (std::size_t {g.reservedSectors} + std::size_t {copy} * g.fatSize) * g.bytesPerSector;
    return std::span<std::uint8_t>(image).subspan(start, std::size_t {g.fatSize} * g.bytesPerSector);
}

// The root entry of `name83` (11 bytes), searched from the start of the data area (FAT32's root)
// or of the fixed root (FAT12/16).
std::size_t RootEntry(const Image& image, const BootGeometry& g, const std::string& name83)
{
    const std::size_t from = (std::size_t {g.reservedSectors} + std::size_t {g.fatCount} * g.fatSize) * g.bytesPerSector;
    for (std::size_t at = from; at + 32 <= image.size(); at += 32) {
        if (std::equal(name83.begin(), name83.end(), image.begin() + static_cast<std::ptrdiff_t>(at)) && image[at + 11] != 0x0F)
            return at;
    }
    return 0;
}

std::string MdirFreeBytes(const std::string& image)
{
    const std::string out = RunCommand(Mtools(image, "mdir") + "::/ | grep 'bytes free'").output;
    std::string digits;
    for (char c : out.substr(0, out.find("bytes free")))
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

std::uint64_t FreeBytes(const std::string& path, const BootGeometry& g)
{
    std::ifstream in(path, std::ios::binary);
    const std::optional<std::uint64_t> free = CountFreeClusters(g, [&in](std::uint64_t offset, std::uint8_t* into, std::size_t n) {
        in.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(n)));
    });
    EXPECT_TRUE(free.has_value());
    return free.value_or(0) * g.bytesPerSector * g.sectorsPerCluster;
}

TEST(FatEntryCodec, FreesAChainEveryWidthLeavesItsNeighboursWhole)
{
    if (!CanJudgeFat())
        GTEST_SKIP() << "needs dosfstools and mtools";
    const FatLayout layouts[] = {
        {"FAT12", 12, 1, 2048, true, 0, ""},
        {"FAT16", 16, 1, 8192, true, 0, ""},
        {"FAT32", 32, 1, 34 * 1024, true, 0, ""},
    };
    TempDir dir("qvx-fatcodec");
    const std::string image = dir.path + "/fat.img";
    for (const FatLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ASSERT_TRUE(MakeFatVolume(image, layout));
        // Three files in a row. On FAT12 (data from cluster 2) the middle one starts on an odd
        // cluster and ends on an even one, so both its ends share a byte with a neighbour's entry.
        const std::string files[] = {"A.BIN", "B.BIN", "C.BIN"};
        const std::uint32_t sizes[] = {2 * 512 + 1, 4 * 512, 2 * 512 + 7};
        for (int i = 0; i < 3; ++i) {
            std::ofstream(dir.path + "/" + files[i], std::ios::binary) << SampleBytes(sizes[i], static_cast<std::uint32_t>(i + 1));
            ASSERT_EQ(RunCommand(Mtools(image, "mcopy") + ShellQuote(dir.path + "/" + files[i]) + " ::/" + files[i]).status, 0);
        }
        Image bytes = Load(image);
        std::array<std::uint8_t, 512> boot {};
        std::copy_n(bytes.begin(), boot.size(), boot.begin());
        const std::optional<BootGeometry> g = CheckedBootGeometry(boot);
        ASSERT_TRUE(g.has_value());
        ASSERT_EQ(static_cast<int>(g->type), layout.fatBits);
        EXPECT_EQ(std::to_string(FreeBytes(image, *g)), MdirFreeBytes(image));

        const std::size_t entry = RootEntry(bytes, *g, "B       BIN");
        ASSERT_NE(entry, 0u);
        std::uint32_t cluster = DirEntryFirstCluster(ByteView(bytes.data() + entry, 32), g->type);
        std::uint32_t freed = 0;
        for (std::uint32_t steps = 0; steps < 64; ++steps) {
            const std::uint32_t next = DecodeFatEntry(FatCopy(bytes, *g, 0), g->type, cluster);
            const FatLink link = ClassifyFatEntry(g->type, next, g->ClusterCount() + 1);
            ASSERT_TRUE(link == FatLink::kNext || link == FatLink::kEnd) << "cluster " << cluster;
            for (std::uint32_t copy = 0; copy < g->fatCount; ++copy)
                ASSERT_TRUE(EncodeFatEntry(FatCopy(bytes, *g, copy), g->type, cluster, 0));
            ++freed;
            if (link == FatLink::kEnd)
                break;
            cluster = next;
        }
        EXPECT_EQ(freed, 4u);
        bytes[entry] = 0xE5;
        for (const std::uint64_t at : FsInfoSectors(*g)) {
            std::span<std::uint8_t, 512> sector(bytes.data() + at * 512, 512);
            EXPECT_EQ(AddFreeClusters(sector, freed, g->ClusterCount()), g->type == FatType::kFat32);
        }
        Store(image, bytes);

        EXPECT_EQ(FsckProblems(image), "");
        for (int i : {0, 2})
            EXPECT_EQ(RunCommand(Mtools(image, "mtype") + "::/" + files[i]).output, SampleBytes(sizes[i], static_cast<std::uint32_t>(i + 1)));
        EXPECT_EQ(std::to_string(FreeBytes(image, *g)), MdirFreeBytes(image));
    }
}

}  // namespace
