// Volumes the conversion to NTFS promises to convert, and a refusal's numbers: a FAT32 volume
// that holds NTFSUNDO.BIN (its conversion from NTFS kept the way back), FAT32 with mirroring off
// and only the active FAT up to date, a floppy too full for NTFS's records. Each run goes through
// the engine in this process over a copy of the volume; ntfs-3g, ntfsfix and mtools judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/le.h"
#include "support/command.h"
#include "support/fat_image.h"
#include "support/ntfs_image.h"
#include "support/temp_dir.h"
#include "support/to_ntfs_run.h"

namespace {

namespace fs = std::filesystem;

// NTFSUNDO.BIN holds the clusters the NTFS it came from still uses, its boot sector's copy in the
// volume's last sector among them, where the new NTFS keeps its own: converted with the warning,
// the file is on NTFS byte for byte, with every other file.
TEST(ToNtfsPromised, AVolumeWithTheUndoFileConvertsWithTheWarning)
{
    if (!CanMakeNtfsImages() || !HasNtfsTools())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g's tools and mtools";
    NtfsImage ntfs(48);
    ASSERT_TRUE(ntfs.Made());
    ASSERT_TRUE(ntfs.Mount());
    ASSERT_TRUE(ntfs.Fill("mkdir -p docs/deep && head -c 300000 /dev/urandom > docs/a.bin && "
                          "head -c 7000 /dev/urandom > docs/deep/b.txt && echo small > c.txt"));
    const fs::path source = fs::path(ntfs.dir) / "source";
    ASSERT_EQ(RunCommand("cp -a " + ShellQuote(ntfs.mountPoint) + " " + ShellQuote(source.string())).status, 0);
    ASSERT_TRUE(ntfs.Unmount());
    const std::string cli = std::string(QUORVEX_BINARY_DIR) + "/src/cli/quorvex-cli";
    const CommandResult toFat = RunCommand(ShellQuote(cli) + " convert --yes --keep-undo " + ShellQuote(ntfs.image) + " 2>&1");
    ASSERT_EQ(toFat.status, 0) << toFat.output;
    ASSERT_EQ(RunCommand(Mtools(ntfs.image, "mcopy -n") + "::/NTFSUNDO.BIN " + ShellQuote((source / "NTFSUNDO.BIN").string())).status, 0);
    fs::remove_all(source / "System Volume Information");
    fs::permissions(source / "NTFSUNDO.BIN", fs::perms::owner_read | fs::perms::owner_write);

    const Bytes fat32 = ReadImage(ntfs.image);
    const std::uint64_t last = fat32.size() / kSectorSize - 1;
    const Outcome dry = Convert(fat32, true);
    ASSERT_FALSE(dry.failure) << *dry.failure;
    EXPECT_TRUE(dry.after == fat32);
    const auto warned = [](const ConversionSummary& s) {
        return std::any_of(s.warnings.begin(), s.warnings.end(), [](const std::string& w) {
            return w.find("NTFSUNDO.BIN stays as an ordinary file") != std::string::npos;
        });
    };
    EXPECT_TRUE(warned(dry.summary));
    const Outcome run = Convert(fat32);
    ASSERT_FALSE(run.failure) << *run.failure;
    EXPECT_TRUE(warned(run.summary));
    EXPECT_TRUE(SectorOf(run.after, 0) == SectorOf(run.after, last)) << "the boot sector's copy is at the end";
    WriteImage(ntfs.image, run.after);
    EXPECT_EQ(NtfsProblems(ntfs.image, source), "");
}

// FAT32 with mirroring off keeps only its active FAT; the other holds the table as it was when
// mirroring went off (here: the empty volume's). Converted from the active one, every file is on
// NTFS; a boot sector naming a FAT the volume lacks is refused unchanged.
TEST(ToNtfsPromised, MirroringOffConvertsFromTheActiveFat)
{
    if (!HasNtfsTools())
        GTEST_SKIP() << "needs ntfs-3g's tools, dosfstools and mtools";
    TempDir dir("qvx-mirroring");
    const std::string image = dir.path + "/fat32.img";
    ASSERT_TRUE(MakeFatVolume(image, {"FAT32", 32, 1, 40000, true, 0, "MIRROR"}));
    const Bytes empty = ReadImage(image);
    const fs::path source = fs::path(dir.path) / "source";
    ASSERT_FALSE(WriteSampleTree(image, source, 512).empty());
    const Bytes filled = ReadImage(image);
    const ByteView boot(filled.data(), kSectorSize);
    const std::uint64_t fatStart = boot.u16(0x0E) * std::uint64_t {kSectorSize};
    const std::uint64_t fatBytes = boot.u32(0x24) * std::uint64_t {kSectorSize};
    const struct {
        const char* name;
        std::uint16_t flags;
        int staleCopy;  // the FAT left as the empty volume's; -1: none
        bool converts;
    } cases[] = {
        {"FAT 1 active, FAT 2 stale", 0x80, 1, true},
        {"FAT 2 active, FAT 1 stale", 0x81, 0, true},
        {"mirroring on, FAT 2 stale", 0x00, 1, false},
        {"FAT 3 active of two", 0x82, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes volume = filled;
        if (c.staleCopy >= 0) {
            const std::uint64_t at = fatStart + static_cast<std::uint64_t>(c.staleCopy) * fatBytes;
            std::copy_n(empty.begin() + static_cast<std::ptrdiff_t>(at), fatBytes, volume.begin() + static_cast<std::ptrdiff_t>(at));
        }
        for (const std::uint64_t sector : {0u, 6u})
            ByteWriter(volume.data() + sector * kSectorSize, kSectorSize).u16(0x28, c.flags);
        const Outcome run = Convert(volume);
        EXPECT_EQ(!run.failure, c.converts) << (run.failure ? *run.failure : "converted");
        if (!c.converts) {
            EXPECT_TRUE(run.after == volume);
            continue;
        }
        WriteImage(image, run.after);
        EXPECT_EQ(NtfsProblems(image, source), "");
    }
}

// A full floppy is refused with the room NTFS's records need and the room there, the need
// rounded up and the room down: two different numbers, the room no more than mtools counts free.
TEST(ToNtfsPromised, TheRoomAFullVolumeLacksShowsInItsNumbers)
{
    if (!HasProgram("mkfs.fat") || !HasProgram("mcopy"))
        GTEST_SKIP() << "needs dosfstools and mtools";
    TempDir dir("qvx-full-floppy");
    const std::string image = dir.path + "/floppy.img";
    ASSERT_EQ(RunCommand("mkfs.fat -C --invariant " + ShellQuote(image) + " 1440 >/dev/null").status, 0);
    const std::string big = dir.path + "/big.bin";
    std::ofstream(big, std::ios::binary) << SampleBytes(1400 * 1024, 3);
    ASSERT_EQ(RunCommand(Mtools(image, "mcopy") + ShellQuote(big) + " ::/").status, 0);
    // mdir's last line: "  57 344 bytes free", thousands apart.
    std::string digits;
    for (const char ch : RunCommand(Mtools(image, "mdir") + "::/ | grep 'bytes free'").output)
        if (ch >= '0' && ch <= '9')
            digits += ch;
    ASSERT_FALSE(digits.empty());
    const unsigned long long freeBytes = std::stoull(digits);
    const Outcome dry = Convert(ReadImage(image), true);
    ASSERT_TRUE(dry.failure);
    unsigned needed = 0, there = 0;
    const std::size_t at = dry.failure->find("it needs ");
    ASSERT_NE(at, std::string::npos) << *dry.failure;
    ASSERT_EQ(std::sscanf(dry.failure->c_str() + at, "it needs %u KiB and %u KiB are free.", &needed, &there), 2) << *dry.failure;
    EXPECT_GT(needed, there) << *dry.failure;
    EXPECT_LE(there * 1024ull, freeBytes) << *dry.failure;
    EXPECT_EQ(dry.failure->find("MiB"), std::string::npos) << "one unit for both: " << *dry.failure;
}

}  // namespace
