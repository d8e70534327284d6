// A FAT-to-NTFS run that loses power at a write, sampled across its phases (the metadata, its
// read-back, the switch), or in the middle of the switch's one sector: afterwards the volume is
// the whole FAT volume it was, or NTFS; and a second run, with power, ends with NTFS and every
// file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "convert/to_ntfs/to_ntfs.h"
#include "core/failure.h"
#include "device/volume_device.h"
#include "support/power_cut.h"
#include "support/fat_image.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the conversion with the power gone from write `cutAt` on; the number of writes it tried.
std::uint64_t ConvertWithCut(const std::string& image, std::uint64_t cutAt)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    EXPECT_TRUE(handle.IsOpen());
    PowerCut<CVolumeDevice> device(cutAt, handle);
    try {
        ConvertFatToNtfs(device, handle, nullptr, {});
    } catch (const SimpleException&) {
        // The read-back finds the lost writes; what the volume holds is what counts.
    }
    ReleaseVolume(handle);
    return device.writeCount;
}

// Loses power in the middle of the write of sector 0: only its first `kept` bytes reach the
// medium (the rest keeps the old bytes), and nothing after it does.
class TornBootSector : public CVolumeDevice {
public:
    TornBootSector(std::size_t kept, const VolumeHandle& handle) : CVolumeDevice(handle), kept(kept) {}
    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        if (powerGone)
            return true;
        if (sector != 0)
            return CVolumeDevice::WriteSectors(buffer, sector, count);
        EXPECT_EQ(count, 1u) << "sector 0 is switched on its own";
        std::array<std::uint8_t, 512> mixed {};
        if (!CVolumeDevice::ReadSectors(mixed.data(), 0, 1))
            return false;
        std::memcpy(mixed.data(), buffer, kept);
        powerGone = true;
        return CVolumeDevice::WriteSectors(mixed.data(), 0, 1);
    }
    bool Flush() override { return powerGone || CVolumeDevice::Flush(); }

private:
    std::size_t kept;
    bool powerGone = false;
};

void ConvertWithTornBootSector(const std::string& image, std::size_t kept)
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    ASSERT_TRUE(handle.IsOpen());
    TornBootSector device(kept, handle);
    try {
        ConvertFatToNtfs(device, handle, nullptr, {});
    } catch (const SimpleException&) {
        // Its read-back finds the torn sector.
    }
    ReleaseVolume(handle);
}

bool IsNtfs(const std::string& image)
{
    return ReadWholeFile(image).compare(3, 8, "NTFS    ") == 0;
}

// Every file of `source` as the volume's own tools give it back: mtools for FAT, ntfs-3g for NTFS.
std::string Differences(const std::string& image, const fs::path& source, const fs::path& scratch)
{
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    if (IsNtfs(image)) {
        if (RunCommand("ntfs-3g -o ro " + ShellQuote(image) + " " + ShellQuote(scratch.string())).status != 0)
            return "ntfs-3g does not mount it";
        const std::string diff = RunCommand("diff -r " + ShellQuote(source.string()) + " " + ShellQuote(scratch.string()) + " 2>&1").output;
        RunCommand("umount " + ShellQuote(scratch.string()));
        return diff;
    }
    if (RunCommand("fsck.fat -n " + ShellQuote(image) + " >/dev/null 2>&1").status != 0)
        return "fsck.fat finds faults";
    RunCommand(Mtools(image, "mcopy -s -n -m") + "::/* " + ShellQuote(scratch.string()) + " >/dev/null 2>&1");
    return RunCommand("diff -r " + ShellQuote(source.string()) + " " + ShellQuote(scratch.string()) + " 2>&1").output;
}

TEST(ToNtfsInterruption, FatWholeOrNtfsWhereverThePowerGoes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "ntfs-3g needs root here";
    TempDir dir("qvx-to-ntfs-cut");
    const std::string image = dir.path + "/fat.img";
    ASSERT_TRUE(MakeFatVolume(image, {"FAT16", 16, 4, 20480, true, 0, "CUT"}));
    const fs::path source = fs::path(dir.path) / "source";
    ASSERT_FALSE(WriteSampleTree(image, source, 2048).empty());
    const std::string original = ReadWholeFile(image);
    auto restore = [&] { std::ofstream(image, std::ios::binary | std::ios::trunc) << original; };

    const std::uint64_t writes = ConvertWithCut(image, ~std::uint64_t {0});
    ASSERT_TRUE(IsNtfs(image));
    ASSERT_GE(writes, 4u);
    // The first write, the metadata's middle, its last write, the backup boot sector, sector 0.
    for (std::uint64_t cut : {std::uint64_t {1}, writes / 2, writes - 2, writes - 1, writes}) {
        SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(writes));
        restore();
        ConvertWithCut(image, cut);
        EXPECT_FALSE(IsNtfs(image)) << "the switch is the last write: a cut there leaves FAT";
        EXPECT_EQ(Differences(image, source, fs::path(dir.path) / "out"), "");
        ConvertWithCut(image, ~std::uint64_t {0});
        ASSERT_TRUE(IsNtfs(image));
        EXPECT_EQ(Differences(image, source, fs::path(dir.path) / "out"), "");
    }
    // Sector 0 torn: none of the new bytes; the jump and the name only (FAT's parameters whole);
    // into the parameters (before and after FAT's sector count, past NTFS's); the parameters
    // whole but the boot code FAT's, at its start and half of it; all but the last byte. The
    // second run goes through the command line, as a user would run it.
    const std::string cli = std::string(QUORVEX_BINARY_DIR) + "/src/cli/quorvex-cli";
    for (const std::size_t kept : {0, 11, 20, 40, 64, 100, 256, 511}) {
        SCOPED_TRACE("sector 0 torn after " + std::to_string(kept) + " bytes");
        restore();
        ConvertWithTornBootSector(image, kept);
        const CommandResult again = RunCommand(ShellQuote(cli) + " to-ntfs --yes " + ShellQuote(image) + " 2>&1");
        EXPECT_EQ(again.status, 0) << again.output;
        EXPECT_TRUE(IsNtfs(image));
        EXPECT_EQ(Differences(image, source, fs::path(dir.path) / "out"), "");
        EXPECT_EQ(RunCommand("ntfsfix --no-action " + ShellQuote(image) + " >/dev/null 2>&1").status, 0);
    }
}

}  // namespace
