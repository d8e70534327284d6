// Files whose initialized size (valid data length) lies below their data size, as preallocating
// programs leave them: NTFS reads zeros past it, whatever the clusters hold. ntfs-3g fills the
// clusters with a recognisable text, then the attribute's initialized size is lowered in the
// image; what ntfs-3g then reads is what FAT32 must hold after the conversion (judged with
// mtools and fsck.fat), with the same-size conversion, with the relocation (data moves, link
// copies are made) and with a lost write of the zeros, which must stop the run with NTFS whole.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/conversion_support.h"
#include "support/dropped_writes.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"
#include "support/ntfs_map.h"
#include "support/relocation_support.h"

namespace {

bool CanRun()
{
    return CanMakeNtfsImages() && CanJudgeFat() && HasProgram("ntfsfix");
}

struct StaleFile {
    const char* path;
    std::uint64_t size;
    std::uint64_t initialized;
};

// Past the initialized size: cluster-aligned, sector-aligned only, neither, 0, inside the last
// cluster; a file with two names (the second gets a copy of its data).
const StaleFile kStale[] = {
    {"/pre/big.bin", 1 << 20, 65536},   {"/pre/sector.bin", 30000, 1024}, {"/pre/odd.bin", 100000, 12345},
    {"/pre/none.bin", 50000, 0},        {"/pre/tail.bin", 10000, 9000},   {"/links/a.bin", 200000, 70001},
};

// The stale files written in full with a text a deleted file might have held, among others
// that stay as they are: a resident one, an empty one, one of random bytes.
std::string FillScript()
{
    std::string script = "mkdir -p pre links && echo small > small.txt && : > empty.txt && "
                         "head -c 20000 /dev/urandom > whole.bin";
    for (const StaleFile& f : kStale)
        script += std::string(" && yes 'text of a deleted file ") + f.path + "' | head -c " + std::to_string(f.size) +
                  " > ." + f.path;
    return script + " && ln links/a.bin links/b.bin";
}

// Sets a field of a file record in the image, through its update sequence: the last two bytes
// of each sector live in the record's array.
void PutRecordField(std::string& image, const ntfsmap::NtfsMap& map, const ntfsmap::Record& r, std::size_t offset,
                    std::uint64_t value)
{
    const std::size_t usa = ntfsmap::Le(image, r.at + 4, 2);
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t o = offset + i;
        std::uint64_t where = r.at + o;
        if (o % map.sectorSize >= map.sectorSize - 2)
            where = r.at + usa + 2 + 2 * (o / map.sectorSize) + (o % map.sectorSize - (map.sectorSize - 2));
        image[where] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Lowers the initialized size of every stale file's $DATA in the image file.
void LowerInitializedSizes(const std::string& path)
{
    std::string image = ReadWholeFile(path);
    ntfsmap::NtfsMap map;
    ASSERT_TRUE(map.Read(image));
    for (const StaleFile& f : kStale) {
        const ntfsmap::Record* r = map.ByPath(f.path);
        ASSERT_TRUE(r) << f.path;
        const ntfsmap::Attribute* data = r->Find(0x80);
        ASSERT_TRUE(data && data->nonResident && data->dataSize == f.size) << f.path;
        PutRecordField(image, map, *r, data->offset + 0x38, f.initialized);
    }
    // A resident value has no initialized size of its own: all of it is the data.
    const ntfsmap::Record* small = map.ByPath("/small.txt");
    ASSERT_TRUE(small && small->Find(0x80) && !small->Find(0x80)->nonResident);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
}

// A filled volume with its initialized sizes lowered; what ntfs-3g reads of it.
std::map<std::string, std::string> MakeStaleVolume(NtfsImage& image)
{
    std::map<std::string, std::string> read;
    EXPECT_TRUE(image.Made() && image.Mount() && image.Fill(FillScript()));
    EXPECT_TRUE(image.Unmount());
    LowerInitializedSizes(image.image);
    EXPECT_TRUE(image.Mount());
    read = MountedContents(image.mountPoint);
    EXPECT_TRUE(image.Unmount());
    // The oracle itself: zeros from the initialized size on, the text before it.
    for (const StaleFile& f : kStale) {
        const std::string& bytes = read[f.path];
        EXPECT_EQ(bytes.size(), f.size) << f.path;
        EXPECT_EQ(bytes.find_first_not_of('\0', f.initialized), std::string::npos) << f.path;
        EXPECT_EQ(bytes.substr(0, 4), f.initialized ? "text" : std::string(4, '\0')) << f.path;
    }
    return read;
}

void ExpectFatHolds(const std::string& image, const std::map<std::string, std::string>& ntfs)
{
    EXPECT_EQ(FsckProblems(image), "");
    auto fat = FatContents(image);
    fat.erase("/NTFSUNDO.BIN");
    ASSERT_EQ(fat.size(), ntfs.size());
    for (const auto& [path, bytes] : ntfs) {
        auto it = fat.find(path);
        ASSERT_NE(it, fat.end()) << path << " is missing";
        if (it->second != bytes) {
            const std::size_t at = std::mismatch(bytes.begin(), bytes.end(), it->second.begin()).first - bytes.begin();
            ADD_FAILURE() << path << " differs from what NTFS reads from byte " << at << ": "
                          << it->second.substr(at, 40);
        }
    }
}

TEST(StaleData, TheSameClusterSizeWritesZerosWhereNtfsReadsThem)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, ntfsfix, dosfstools and mtools";
    // The FAT cluster is the NTFS cluster, or a part of it (too few 4 KiB clusters for FAT32).
    for (const std::uint32_t cluster : {512u, 4096u}) {
        SCOPED_TRACE("NTFS cluster " + std::to_string(cluster));
        NtfsImage image(40, cluster, "STALE");
        const auto ntfs = MakeStaleVolume(image);
        if (HasFailure())
            return;
        RecordingProgress progress;
        ConversionOptions options;
        options.keepUndo = true;
        const auto failure = ConvertImage(image.image, progress, options);
        ASSERT_FALSE(failure) << failure->message;
        ExpectFatHolds(image.image, ntfs);
        // The zeros went only where NTFS reads zeros: the way back gives NTFS as it read.
        const CliRun undo = Cli("undo --yes " + ShellQuote(image.image));
        ASSERT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(RunCommand("ntfsfix -n " + ShellQuote(image.image) + " >/dev/null 2>&1").status, 0);
        ASSERT_TRUE(image.Mount());
        EXPECT_TRUE(MountedContents(image.mountPoint) == ntfs) << "NTFS after the undo does not read as it did";
        image.Unmount();
    }
}

TEST(StaleData, TheRelocationMovesOnlyTheValidBytesAndZerosWhatStays)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, ntfsfix, dosfstools and mtools";
    struct Case {
        std::uint32_t sizeMiB, ntfsCluster, spc;
    };
    for (const Case c : {Case {66, 512, 2}, Case {160, 512, 4}}) {
        SCOPED_TRACE("NTFS cluster " + std::to_string(c.ntfsCluster) + ", FAT cluster " + std::to_string(c.spc * 512));
        NtfsImage image(c.sizeMiB, c.ntfsCluster, "STALEREL");
        // Holes of odd lengths first, so that the stale files lie in pieces off the FAT grid.
        ASSERT_TRUE(image.Made() && image.Mount());
        ASSERT_TRUE(image.Fill("for i in $(seq 1 24); do head -c $(((2 * i + 3) * 1536)) /dev/urandom > f$i.bin; done; "
                               "for i in $(seq 1 2 24); do rm f$i.bin; done"));
        ASSERT_TRUE(image.Unmount());
        const auto ntfs = MakeStaleVolume(image);
        if (HasFailure())
            return;
        std::unique_ptr<RecordingDevice> device = LoadImage(image.image);
        const RelocOutcome outcome = ConvertByRelocation(*device, c.spc, device->GetSectorCount(), false, true);
        ASSERT_EQ(outcome.error, "");
        ASSERT_TRUE(outcome.written && outcome.plan);
        EXPECT_GT(outcome.plan->clustersToMove, 0u);
        SaveImage(*device, image.image);
        ExpectFatHolds(image.image, ntfs);
    }
}

// Records the writes of a run and drops the chosen one.
template <class Device>
class DroppingAndCounting : public DroppingWrites<Device> {
public:
    using DroppingWrites<Device>::DroppingWrites;
    bool Flush() override
    {
        if (!commitStart)
            commitStart = this->writes;
        return DroppingWrites<Device>::Flush();
    }
    std::uint64_t commitStart = 0;
};

TEST(StaleData, ALostWriteOfTheZerosStopsTheRunBeforeTheCommitWithNtfsWhole)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, ntfsfix, dosfstools and mtools";
    NtfsImage image(40, 4096, "STALEDROP");
    const auto ntfs = MakeStaleVolume(image);
    if (HasFailure())
        return;
    const std::string original = ReadWholeFile(image.image);
    ntfsmap::NtfsMap map;
    ASSERT_TRUE(map.Read(original));
    // The sectors of big.bin past its initialized size, where the zeros go in place.
    const ntfsmap::Attribute* data = map.ByPath("/pre/big.bin")->Find(0x80);
    ASSERT_TRUE(data && data->runs.size() == 1);
    const std::uint64_t first = (data->runs[0].lcn * map.clusterSize + 65536) / 512;
    const std::uint64_t end = (data->runs[0].lcn * map.clusterSize + (1 << 20)) / 512;

    auto run = [&](std::set<std::uint64_t> dropped, std::vector<DroppingWrites<CVolumeDevice>::Seen>* seen,
                   std::uint64_t* commitStart) {
        std::optional<SimpleException> failure;
        VolumeHandle handle = LockVolume(image.image, std::nullopt, [](const std::string&) { return false; });
        EXPECT_TRUE(handle.IsOpen());
        DroppingAndCounting<CVolumeDevice> device(std::move(dropped), Drop::kFirstHalf, handle);
        RecordingProgress progress;
        try {
            ConvertNtfsToFat32(device, handle, &progress, {});
        } catch (const SimpleException& e) {
            failure = e;
        }
        ReleaseVolume(handle);
        if (seen)
            *seen = device.seen;
        if (commitStart)
            *commitStart = device.commitStart;
        return failure;
    };
    std::vector<DroppingWrites<CVolumeDevice>::Seen> seen;
    std::uint64_t commitStart = 0;
    const auto full = run({}, &seen, &commitStart);
    ASSERT_FALSE(full) << full->message;
    std::uint64_t zeros = 0;
    for (std::size_t i = 0; i < commitStart && !zeros; ++i) {
        if (seen[i].sector >= first && seen[i].sector < end)
            zeros = i + 1;
    }
    ASSERT_GT(zeros, 0u) << "no write of zeros in place before the commit";

    {
        std::ofstream out(image.image, std::ios::binary | std::ios::trunc);
        out.write(original.data(), static_cast<std::streamsize>(original.size()));
    }
    const auto cut = run({zeros}, nullptr, nullptr);
    ASSERT_TRUE(cut) << "a lost write of zeros ended in success";
    EXPECT_NE(cut->message.find("still the NTFS volume it was"), std::string::npos) << cut->message;
    ASSERT_TRUE(image.Mount());
    EXPECT_TRUE(MountedContents(image.mountPoint) == ntfs) << "NTFS no longer reads as it did";
    image.Unmount();
}

}  // namespace
