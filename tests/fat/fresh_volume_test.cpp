// Lays a fresh, empty FAT32 over an image file with the layout, the FAT table and the boot
// record writers alone, then lets dosfstools and mtools judge it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "device/volume_device.h"
#include "fat/boot_record.h"
#include "fat/fat_table.h"
#include "fat/layout.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// A status of -1 stands for a command that could not be started or did not exit by itself, so it
// cannot be taken for success.
struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs the command through the shell with its error output merged in, so messages from both
// streams can be searched. The pipe is read to its end before pclose waits for the exit status.
CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char chunk[4096];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveTool(const char* name)
{
    // popen starts a shell, so its builtin "command -v" works here and exits with 0 when the tool
    // is found.
    return RunCommand(std::string("command -v ") + name).status == 0;
}

struct FreshCase {
    // Makes gtest print the case's name instead of its raw bytes.
    friend void PrintTo(const FreshCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::uint64_t sectors;  // size of the image
    std::uint32_t spc;
    bool label;
};

class FreshVolume : public ::testing::TestWithParam<FreshCase> {
protected:
    // When a tool is missing, the skip returns before the image name is set. TearDown still runs
    // and takes the empty name as nothing to remove.
    void SetUp() override
    {
        if (!HaveTool("fsck.fat") || !HaveTool("mcopy"))
            GTEST_SKIP() << "dosfstools and mtools are needed";
        // The process id keeps test runs at the same time from using one file.
        image = std::string(QUORVEX_BINARY_DIR) + "/fresh_" + GetParam().name + "_" + std::to_string(getpid()) + ".img";
    }
    void TearDown() override
    {
        if (!image.empty()) {
            std::remove(image.c_str());
            std::remove((image + ".in").c_str());
            std::remove((image + ".out").c_str());
        }
    }

    std::string image;
};

// A label is exactly 11 bytes without a terminator, the space included.
const VolumeLabel kLabel = {'Q', 'U', 'O', 'R', 'V', 'E', 'X', ' ', 'T', 'S', 'T'};

// Writes the FAT32 structures the conversion writes at its end over an image that still holds
// old bytes: the root directory's cluster, both FATs, the boot record, its backup and FSInfo.
void LayFreshFat32(const std::string& path, const FreshCase& c)
{
    {
        // Leftovers of the old file system in front of and at the start of the data area.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        // One MiB of 0xA5 covers the start of the volume, so a sector the writers should fill but
        // leave alone holds junk instead of harmless zeros.
        std::vector<char> junk(1 << 20, static_cast<char>(0xA5));
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        file.close();
        // Growing the file this way adds zeros without writing them, so even the 16 GiB case needs
        // little disk space where sparse files are supported.
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.sectors * 512)), 0);
    }
    CVolumeDevice device(path);
    ASSERT_TRUE(device.Open());

    BootRecord record;
    ASSERT_EQ(BuildBootRecord(c.spc, static_cast<std::uint32_t>(c.sectors), 63, 255, 512, 0, record,
                              c.label ? kLabel : kNoNameLabel),
              BootLayout::Accepted);
    NFat fat(record, device);
    // The first cluster given out has to be 2, the first of the data area, because the root
    // directory is written there by number below.
    ASSERT_EQ(fat.AllocChain(1), std::vector<std::uint32_t> {2});

    // The whole cluster is zeroed, since a zero first byte ends a directory and old bytes after
    // the label would read as entries.
    std::vector<std::uint8_t> root(fat.GetClusterBytes(), 0);
    if (c.label) {
        ByteWriter entry(root.data(), kDirEntryBytes);
        entry.bytesAt(kDirName, kLabel.data(), kLabel.size());
        entry.u8(kDirAttr, kAttrVolumeId);
        // FAT packs the time as hours, minutes and two-second units: 12 << 11 is 24576 and 30 << 5
        // is 960, so 12:30 is 25536. The date counts its years from 1980.
        entry.u16(kDirWriteTime, (12 << 11) | (30 << 5));
        entry.u16(kDirWriteDate, ((2024 - 1980) << 9) | (5 << 5) | 17);
    }
    fat.WriteClusters(root.data(), 2, 1);
    // Both writers take the table, so the root's cluster must be allocated before them. They use
    // the record held by fat, not the local one it was built from.
    ASSERT_TRUE(FlushFatTable(fat.Boot(), device, fat.Table()));
    ASSERT_TRUE(FlushBootRecord(fat.Boot(), device, fat.Table()));
}

TEST_P(FreshVolume, CheckedAndUsableByOtherTools)
{
    const FreshCase& c = GetParam();
    // A fatal check inside the helper only leaves the helper. This wrapper ends the test as well,
    // so the tools do not judge a half-written image.
    ASSERT_NO_FATAL_FAILURE(LayFreshFat32(image, c));

    // With -n fsck.fat only reports and repairs nothing. The words FSINFO and "differ" are looked
    // for separately, so such a complaint fails the test whatever the exit status.
    CommandResult check = RunCommand("fsck.fat -n '" + image + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("FSINFO"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("differ"), std::string::npos) << check.output;

    CommandResult info = RunCommand("MTOOLS_SKIP_CHECK=1 minfo -i '" + image + "' ::");
    EXPECT_EQ(info.status, 0) << info.output;
    if (c.label) {
        EXPECT_NE(RunCommand("MTOOLS_SKIP_CHECK=1 mlabel -s -i '" + image + "' ::").output.find("QUORVEX TST"), std::string::npos);
    }

    // A file of a few clusters, written and read back through mtools.
    std::vector<char> data(3 * c.spc * 512 + 1234);
    // The seed is the sector count, so each case gets the same bytes on every run. The extra 1234
    // bytes leave the last cluster partly filled: with 8 sectors per cluster, 13522 bytes take
    // three full clusters and part of a fourth.
    std::mt19937 random(static_cast<unsigned>(c.sectors));
    for (auto& b : data)
        b = static_cast<char>(random());
    std::ofstream(image + ".in", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    // With -o mcopy overwrites without asking, so no prompt can hold up the test.
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + image + "' ";
    CommandResult put = RunCommand(mtools + "'" + image + ".in' ::/HELLO.BIN");
    ASSERT_EQ(put.status, 0) << put.output;
    CommandResult get = RunCommand(mtools + "::/HELLO.BIN '" + image + ".out'");
    ASSERT_EQ(get.status, 0) << get.output;
    std::ifstream back(image + ".out", std::ios::binary);
    std::vector<char> readBack((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
    EXPECT_EQ(readBack, data);

    // The second check shows that another tool's allocation and the structures written here still
    // agree.
    CommandResult after = RunCommand("fsck.fat -n '" + image + "'");
    EXPECT_EQ(after.status, 0) << after.output;
    // fsck.fat counts the volume-label entry as a file.
    EXPECT_NE(after.output.find(c.label ? ": 2 files" : ": 1 files"), std::string::npos) << after.output;
}

// Each size leaves more than the 65525 clusters FAT32 needs: 614400 / 8 is 76800 before the FATs
// are taken off. The 600 MiB and 16 GiB cases have 3 and 7 sectors beyond a multiple of the
// cluster size. The names go into file names and gtest names, so they keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FreshVolume,
    ::testing::Values(FreshCase {"40MiB_512B", 81'920, 1, false},
                      FreshCase {"300MiB_4KiB", 614'400, 8, false},
                      FreshCase {"600MiB_2KiB_odd_size_label", 1'228'803, 4, true},
                      FreshCase {"1GiB_8KiB", 2'097'152, 16, false},
                      FreshCase {"8GiB_32KiB", 16'777'216, 64, true},
                      FreshCase {"16GiB_64KiB", 33'554'439, 128, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
