// The largest file FAT32 can hold, 4 GiB less one byte, converted to NTFS in place: ntfs-3g
// finds it with its size and every 4 MiB mark of it where it was. The volume is a sparse image:
// mkfs.fat lays it out, the file's entry, chain and marks are written here, so nothing but the
// marks and the metadata takes room on the disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/face/operations.h"
#include "convert/to_ntfs/to_ntfs.h"
#include "platform/le.h"
#include "support/fat_image.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileBytes = 0xFFFFFFFFull;
constexpr std::uint64_t kMarkEvery = 4 << 20;  // and a mark costs a disk write: few enough to be quick
constexpr std::uint32_t kClusterBytes = 32768;
// The chain leaves a gap of free clusters a third of the way in, so the file is in two pieces.
constexpr std::uint32_t kGapClusters = 40;

// What stands at `offset` of the file: its offset in text, so a piece in the wrong place shows.
std::string MarkAt(std::uint64_t offset)
{
    char mark[24];
    std::snprintf(mark, sizeof mark, "@%014llx\n", static_cast<unsigned long long>(offset));
    return mark;
}

std::vector<std::uint64_t> MarkedOffsets()
{
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t at = 0; at < kFileBytes - 16; at += kMarkEvery)
        offsets.push_back(at);
    offsets.push_back(kFileBytes - 16);  // the last bytes, in the last, partial cluster
    return offsets;
}

bool WriteAt(int fd, const void* bytes, std::size_t length, std::uint64_t offset)
{
    return ::pwrite(fd, bytes, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

// Gives the FAT32 volume in `image` one file, BIG.BIN, of kFileBytes in two runs, marked.
bool AddLargestFile(const std::string& image)
{
    const int fd = ::open(image.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    unsigned char boot[512];
    bool ok = ::pread(fd, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot);
    const ByteView b(boot, sizeof boot);
    const std::uint64_t reserved = b.u16(14), fats = b.u8(16), fatSectors = b.u32(36), rootCluster = b.u32(44);
    const std::uint64_t spc = b.u8(13);
    ok = ok && spc * 512 == kClusterBytes && rootCluster == 2;
    const std::uint64_t dataStart = (reserved + fats * fatSectors) * 512;
    const auto clusterOffset = [&](std::uint64_t cluster) { return dataStart + (cluster - 2) * kClusterBytes; };

    // The chain: clusters 3 .. 3 + first - 1, a gap, then the rest.
    const std::uint32_t clusters = static_cast<std::uint32_t>((kFileBytes + kClusterBytes - 1) / kClusterBytes);
    const std::uint32_t first = clusters / 3;
    std::vector<std::uint32_t> chain;
    for (std::uint32_t n = 0; n < clusters; ++n)
        chain.push_back(3 + n + (n >= first ? kGapClusters : 0));
    const std::uint32_t lastCluster = chain.back();
    std::vector<unsigned char> fat((std::size_t {lastCluster} + 1) * 4, 0);
    ByteWriter w(fat.data(), fat.size());
    w.u32(0, 0x0FFFFFF8);
    w.u32(4, 0x0FFFFFFF);
    w.u32(8, 0x0FFFFFFF);  // the root folder, one cluster
    for (std::size_t n = 0; n < chain.size(); ++n)
        w.u32(std::size_t {chain[n]} * 4, n + 1 < chain.size() ? chain[n + 1] : 0x0FFFFFFF);
    for (std::uint64_t copy = 0; copy < fats; ++copy)
        ok = ok && WriteAt(fd, fat.data(), fat.size(), (reserved + copy * fatSectors) * 512);

    unsigned char entry[32] = {};
    ByteWriter e(entry, sizeof entry);
    e.bytesAt(0, "BIG     BIN", 11);
    e.u8(11, 0x20);
    e.u16(14, 0x28C4);  // 05:06:08
    e.u16(16, 0x5264);  // 2021-03-04
    e.u16(18, 0x5264);
    e.u16(20, static_cast<std::uint16_t>(chain.front() >> 16));
    e.u16(22, 0x28C4);
    e.u16(24, 0x5264);
    e.u16(26, static_cast<std::uint16_t>(chain.front()));
    e.u32(28, static_cast<std::uint32_t>(kFileBytes));
    ok = ok && WriteAt(fd, entry, sizeof entry, clusterOffset(rootCluster));

    // FSInfo: the free clusters and where the first of them is.
    const std::uint64_t clusterCount = (b.u32(32) - dataStart / 512) / spc;
    unsigned char hint[8];
    ByteWriter u(hint, sizeof hint);
    u.u32(0, static_cast<std::uint32_t>(clusterCount - 1 - clusters));
    u.u32(4, 3 + first);
    ok = ok && WriteAt(fd, hint, sizeof hint, std::uint64_t {b.u16(48)} * 512 + 488);

    for (std::uint64_t at : MarkedOffsets()) {
        const std::string mark = MarkAt(at);
        const std::uint64_t cluster = chain[at / kClusterBytes];
        ok = ok && WriteAt(fd, mark.data(), mark.size(), clusterOffset(cluster) + at % kClusterBytes);
    }
    return ::close(fd) == 0 && ok;
}

TEST(ToNtfsLargestFile, FourGibLessOneByteKeepsEveryByteWhereItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "ntfs-3g needs root here";
    TempDir dir("qvx-largest-file");
    const std::string image = dir.path + "/fat.img";
    // 4 GiB of file, its FAT and room for NTFS's own records.
    ASSERT_EQ(RunCommand("truncate -s 4400M " + ShellQuote(image) + " && mkfs.fat --invariant -F 32 -s 64 " + ShellQuote(image) +
                         " >/dev/null 2>&1")
                  .status,
              0);
    ASSERT_TRUE(AddLargestFile(image));
    // mtools sees the file with its size (fsck.fat counts a chain's bytes in 32 bits, so a chain
    // of exactly 4 GiB reads to it as empty and cannot judge this volume).
    ASSERT_EQ(RunCommand(Mtools(image, "mdir") + "::/BIG.BIN 2>/dev/null | grep -c 4294967295").output, "1\n");

    SessionRequest request;
    request.path = image;
    request.ask = [](const std::string&) { return false; };
    const SessionOutcome outcome = RunConversionSession(*MakeToNtfsEngine(), request);
    ASSERT_FALSE(outcome.failure) << outcome.failure->message;

    // The Sleuth Kit finds it by name; ntfs-3g reads it.
    EXPECT_NE(RunCommand("fls -r -p " + ShellQuote(image)).output.find("\tBIG.BIN\n"), std::string::npos);
    const std::string point = dir.path + "/mnt";
    fs::create_directories(point);
    ASSERT_EQ(RunCommand("ntfs-3g -o ro " + ShellQuote(image) + " " + ShellQuote(point)).status, 0);
    const std::string file = point + "/BIG.BIN";
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kFileBytes);
    const int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    std::size_t wrong = 0;
    std::string firstWrong;
    for (std::uint64_t at : MarkedOffsets()) {
        // The mark and what follows it up to 4 KiB on: the mark, then the zeros mkfs.fat left.
        std::string expected = MarkAt(at);
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(4096, kFileBytes - at));
        expected.resize(length, '\0');
        std::string read(length, '\1');
        if (fd < 0 || ::pread(fd, read.data(), length, static_cast<off_t>(at)) != static_cast<ssize_t>(length) || read != expected) {
            if (wrong++ == 0)
                firstWrong = std::to_string(at);
        }
    }
    if (fd >= 0)
        ::close(fd);
    RunCommand("umount " + ShellQuote(point));
    EXPECT_EQ(wrong, 0u) << "first at file offset " << firstWrong;
}

}  // namespace
