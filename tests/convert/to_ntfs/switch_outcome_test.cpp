// What a run of the conversion to NTFS makes of a volume whose sector 0 names NTFS, and how a
// run ends: sector 0 torn by a cut at every byte of the switch's write, NTFS volumes that do not
// read whole, stale NTFS boot sectors over FAT volumes, a last flush that fails, a FAT32 volume
// a cut conversion to FAT32 left with its ready mark. Each run goes through the engine in this
// process over a copy of the volume in memory, as the command line runs it after taking the
// volume; ntfsfix, ntfsls, ntfs-3g and mtools judge what is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "convert/to_ntfs/to_ntfs.h"
#include "convert/to_ntfs/whole_ntfs.h"
#include "convert/write/journal.h"
#include "core/failure.h"
#include "platform/le.h"
#include "platform/unique_fd.h"
#include "support/command.h"
#include "support/fat_image.h"
#include "support/loop_device.h"
#include "support/memory_device.h"
#include "support/ntfs_image.h"
#include "support/to_ntfs_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A cut of the switch's write of sector 0 after any number of its bytes leaves the NTFS boot
// sector's first bytes over FAT's. The next run ends with the NTFS the first run built, its
// sector 0 that of the switch to the last byte and equal to the backup at the volume's end.
TEST(ToNtfsSwitch, EveryTearOfSectorZeroEndsInTheWholeNtfs)
{
    if (!HasNtfsTools())
        GTEST_SKIP() << "needs ntfs-3g's tools, dosfstools and mtools";
    TempDir dir("qvx-tear");
    const std::string image = dir.path + "/fat.img";
    ASSERT_TRUE(MakeFatVolume(image, {"FAT16", 16, 1, 4096, true, 0, "TEAR"}));
    const fs::path source = fs::path(dir.path) / "source";
    ASSERT_FALSE(WriteSampleTree(image, source, 512).empty());
    const Bytes fat = ReadImage(image);
    const Outcome first = Convert(fat);
    ASSERT_FALSE(first.failure) << *first.failure;
    const Bytes& ntfs = first.after;
    const std::uint64_t last = ntfs.size() / kSectorSize - 1;
    ASSERT_TRUE(SectorOf(ntfs, 0) == SectorOf(ntfs, last)) << "the backup boot sector is at the volume's end";
    WriteImage(image, ntfs);
    ASSERT_EQ(NtfsProblems(image, source), "");

    // Judged by NTFS's tools: none, the name, FAT's parameters half gone, the last of the fields
    // a boot sector check reads (0x44) and the 69-83 stretch just past it, the boot code.
    const std::vector<std::size_t> judged = {0, 3, 11, 13, 14, 40, 68, 69, 75, 83, 84, 200, 510, 511};
    for (std::size_t kept = 0; kept < kSectorSize; ++kept) {
        SCOPED_TRACE("sector 0 torn after " + std::to_string(kept) + " bytes");
        Bytes torn = ntfs;
        std::memcpy(torn.data() + kept, fat.data() + kept, kSectorSize - kept);
        const Outcome again = Convert(torn);
        ASSERT_FALSE(again.failure) << *again.failure;
        const BootSectorBytes sector0 = SectorOf(again.after, 0);
        EXPECT_TRUE(sector0 == SectorOf(ntfs, 0)) << "sector 0 is the switch's to its last byte";
        EXPECT_TRUE(sector0 == SectorOf(again.after, last)) << "sector 0 equals the backup";
        CMemoryDevice reader(again.after);
        EXPECT_EQ(WholeNtfsFault(reader, sector0), "");
        // Past sector 0 a finish writes nothing; only a tear that left FAT's parameters whole
        // (its reserved sectors at 0x0E on) converts FAT afresh, rewriting the same metadata with
        // its own times.
        if (!std::equal(again.after.begin() + kSectorSize, again.after.end(), ntfs.begin() + kSectorSize)) {
            EXPECT_LE(kept, 0x0Eu) << "a finish wrote past sector 0";
        }
        if (std::find(judged.begin(), judged.end(), kept) != judged.end()) {
            const Outcome dry = Convert(torn, true);
            EXPECT_FALSE(dry.failure) << *dry.failure;
            EXPECT_TRUE(dry.after == torn) << "a dry run writes nothing";
            WriteImage(image, again.after);
            EXPECT_EQ(NtfsProblems(image, source), "");
        }
    }
}

// Sector 0 that names NTFS is "NTFS already" only for an NTFS that reads whole; anything else is
// refused, in a dry run too, with what the volume is, and left as it was.
TEST(ToNtfsSwitch, OnlyAnNtfsThatReadsWholeIsNtfsAlready)
{
    if (!HasNtfsTools() || !HasProgram("mkntfs"))
        GTEST_SKIP() << "needs mkntfs, ntfs-3g's tools, dosfstools and mtools";
    TempDir dir("qvx-not-whole");
    const std::string image = dir.path + "/volume.img";
    ASSERT_EQ(RunCommand("truncate -s 16M " + ShellQuote(image) + " && mkntfs -q -F -Q " + ShellQuote(image) +
                         " >/dev/null 2>&1").status, 0);
    const Bytes ntfs = ReadImage(image);
    const ByteView boot(ntfs.data(), kSectorSize);
    const std::uint64_t clusterBytes = std::uint64_t {boot.u16(0x0B)} * boot.u8(0x0D);
    const std::uint64_t mft = boot.u64(0x30) * clusterBytes, mirror = boot.u64(0x38) * clusterBytes;
    constexpr std::size_t kRecord = 1024;
    ASSERT_EQ(RunCommand("mkfs.fat -C --invariant -F 16 " + ShellQuote(image) + ".fat16 16384 >/dev/null && "
                         "mkfs.fat -C --invariant -F 32 " + ShellQuote(image) + ".fat32 40000 >/dev/null").status, 0);
    Bytes fat16 = ReadImage(image + ".fat16"), fat32 = ReadImage(image + ".fat32");
    for (Bytes* fat : {&fat16, &fat32}) {
        WriteImage(image, *fat);
        ASSERT_EQ(RunCommand(Mtools(image, "mcopy") + ShellQuote(QUORVEX_SOURCE_DIR "/README.md") + " ::/").status, 0);
        *fat = ReadImage(image);
    }
    const auto zero = [](Bytes& b, std::uint64_t at, std::size_t n) { std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), n, 0); };
    const auto withBoot = [&](Bytes b, std::size_t bytes) {
        std::copy_n(ntfs.begin(), bytes, b.begin());
        return b;
    };
    const struct {
        const char* name;
        std::function<Bytes()> make;
        const char* says;  // in the refusal; null: "NTFS already"
    } cases[] = {
        {"an NTFS as mkntfs made it", [&] { return ntfs; }, nullptr},
        {"$MFT and $MFTMirr zeroed", [&] { Bytes b = ntfs; zero(b, mft, 16 * kRecord); zero(b, mirror, 4 * kRecord); return b; }, "$MFT"},
        {"$MFTMirr zeroed", [&] { Bytes b = ntfs; zero(b, mirror, 4 * kRecord); return b; }, "$MFTMirr"},
        {"$MFTMirr one byte off", [&] { Bytes b = ntfs; b[mirror + 2 * kRecord + 0x60] ^= 0x40; return b; }, "does not match"},
        {"the root folder's record zeroed", [&] { Bytes b = ntfs; zero(b, mft + 5 * kRecord, kRecord); return b; }, "root folder"},
        {"a FAT16 volume under a stale NTFS boot sector", [&] { return withBoot(fat16, kSectorSize); }, "begins like a FAT"},
        {"a FAT16 volume under the start of one", [&] { return withBoot(fat16, 0x54); }, "begins like a FAT"},
        {"a FAT32 volume under a stale NTFS boot sector", [&] { return withBoot(fat32, kSectorSize); }, "Sector 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = c.make();
        WriteImage(image, before);
        // The tools' own verdict first, so that ours never only agrees with itself.
        EXPECT_EQ(NtfsProblems(image).empty(), c.says == nullptr) << NtfsProblems(image);
        for (const bool dryRun : {true, false}) {
            const Outcome run = Convert(before, dryRun);
            EXPECT_TRUE(run.after == before) << (dryRun ? "dry run" : "run") << ": nothing is written";
            if (!c.says) {
                EXPECT_FALSE(run.failure) << *run.failure;
                continue;
            }
            ASSERT_TRUE(run.failure);
            EXPECT_NE(run.failure->find(c.says), std::string::npos) << *run.failure;
            EXPECT_NE(run.failure->find("Nothing was written."), std::string::npos) << *run.failure;
            EXPECT_EQ(run.failure->find("NTFS already"), std::string::npos) << *run.failure;
        }
    }
    // As a user runs it: refused with exit 1, the volume as it was.
    Bytes broken = ntfs;
    zero(broken, mft, 16 * kRecord);
    zero(broken, mirror, 4 * kRecord);
    WriteImage(image, broken);
    const CommandResult cli = RunCommand(ShellQuote(QUORVEX_BINARY_DIR "/src/cli/quorvex-cli") + " to-ntfs --yes " +
                                         ShellQuote(image) + " 2>&1");
    EXPECT_EQ(cli.status, 1) << cli.output;
    EXPECT_TRUE(ReadImage(image) == broken);
}

// A flush that fails, the very last one included (after sector 0 was written, flushed and read
// back), ends the run with the device's error, never in success; the run after it, with a
// device that keeps its writes, leaves the whole NTFS.
TEST(ToNtfsSwitch, EveryFailedFlushEndsTheRunWithItsError)
{
    if (!HasNtfsTools())
        GTEST_SKIP() << "needs ntfs-3g's tools, dosfstools and mtools";
    TempDir dir("qvx-flush");
    const std::string image = dir.path + "/fat.img";
    ASSERT_TRUE(MakeFatVolume(image, {"FAT12", 12, 4, 2048, true, 0, "FLUSH"}));
    const fs::path source = fs::path(dir.path) / "source";
    ASSERT_FALSE(WriteSampleTree(image, source, 2048).empty());
    const Bytes fat = ReadImage(image);
    const Outcome whole = Convert(fat);
    ASSERT_FALSE(whole.failure) << *whole.failure;
    ASSERT_GE(whole.flushes, 3u);
    for (std::size_t failAt = 1; failAt <= whole.flushes; ++failAt) {
        SCOPED_TRACE("flush " + std::to_string(failAt) + " of " + std::to_string(whole.flushes) + " fails");
        const Outcome failed = Convert(fat, false, failAt);
        ASSERT_TRUE(failed.failure) << "a failed flush never ends in success";
        EXPECT_NE(failed.failure->find("Flushing the volume to the device failed"), std::string::npos) << *failed.failure;
        EXPECT_NE(failed.failure->find(std::strerror(EIO)), std::string::npos) << *failed.failure;
        const Outcome again = Convert(failed.after);
        ASSERT_FALSE(again.failure) << *again.failure;
        WriteImage(image, again.after);
        EXPECT_EQ(NtfsProblems(image, source), "");
    }
    // The run that finishes a switch checks its last flush too.
    Bytes torn = whole.after;
    std::memcpy(torn.data() + 75, fat.data() + 75, kSectorSize - 75);
    const Outcome finish = Convert(torn);
    ASSERT_FALSE(finish.failure);
    const Outcome finishFailing = Convert(torn, false, finish.flushes);
    ASSERT_TRUE(finishFailing.failure);
    EXPECT_NE(finishFailing.failure->find("Flushing the volume to the device failed"), std::string::npos);
}

// A FAT32 volume whose conversion to FAT32 was cut off after its boot record landed carries the
// journal's ready mark in sector 15: it is refused, named for what it is, and left as it was,
// and the volume list offers it only as a conversion to finish.
TEST(ToNtfsSwitch, AReadyMarkOfAConversionToFat32IsRefused)
{
    if (!HasProgram("mkfs.fat") || !HasProgram("mcopy"))
        GTEST_SKIP() << "needs dosfstools and mtools";
    TempDir dir("qvx-ready-mark");
    const std::string image = dir.path + "/fat32.img";
    ASSERT_TRUE(MakeFatVolume(image, {"FAT32", 32, 1, 40000, true, 0, "MARK"}));
    Bytes bytes = ReadImage(image);
    JournalMark mark;
    mark.volumeSectors = bytes.size() / kSectorSize;
    mark.firstSector = 1000;
    mark.sectors = 8;
    std::array<std::uint8_t, 512> sector {};
    BuildJournalMark(mark, sector);
    std::copy(sector.begin(), sector.end(), bytes.begin() + 15 * kSectorSize);
    WriteImage(image, bytes);
    ASSERT_EQ(RunCommand("fsck.fat -n " + ShellQuote(image) + " >/dev/null 2>&1").status, 0) << "FAT32 to every tool";
    for (const bool dryRun : {true, false}) {
        const Outcome run = Convert(bytes, dryRun);
        ASSERT_TRUE(run.failure);
        EXPECT_NE(run.failure->find("interrupted conversion to FAT32"), std::string::npos) << *run.failure;
        EXPECT_NE(run.failure->find("quorvex-cli convert"), std::string::npos) << *run.failure;
        EXPECT_TRUE(run.after == bytes);
    }
    // The volume list shows it as a conversion to finish, never as a FAT volume to convert to
    // NTFS; to-ntfs on the device refuses it as well.
    if (::geteuid() != 0 || !CanMakeLoopDevices())
        return;
    LoopDevice loop(image);
    ASSERT_TRUE(loop.Made());
    const std::string cli = ShellQuote(QUORVEX_BINARY_DIR "/src/cli/quorvex-cli");
    const CommandResult list = RunCommand(cli + " list 2>&1");
    ASSERT_EQ(list.status, 0) << list.output;
    std::string rows;
    std::istringstream lines(list.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find(loop.path + " ") != std::string::npos)
            rows += line + "\n";
    EXPECT_NE(rows.find("NTFS to FAT32"), std::string::npos) << list.output;
    EXPECT_NE(rows.find("FAT32 (conversion to finish)"), std::string::npos) << list.output;
    EXPECT_EQ(rows.find("FAT to NTFS"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("quorvex-cli convert VOLUME finishes it"), std::string::npos) << list.output;
    const CommandResult json = RunCommand(cli + " list --json");
    EXPECT_EQ(json.output.find("\"fat-to-ntfs\", \"device\": \"" + loop.path + "\""), std::string::npos) << json.output;
    const CommandResult toNtfs = RunCommand(cli + " to-ntfs --yes " + ShellQuote(loop.path) + " 2>&1");
    EXPECT_EQ(toNtfs.status, 1) << toNtfs.output;
    EXPECT_NE(toNtfs.output.find("Finish the interrupted conversion to FAT32 first"), std::string::npos) << toNtfs.output;
    loop.Detach();
    EXPECT_TRUE(ReadImage(image) == bytes);
}

}  // namespace
