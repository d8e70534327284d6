// The writer against a device double in memory: it writes only where the caller allowed,
// a failed write stops it with the device's words, and the read-back finds a sector the
// medium changed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "core/failure.h"
#include "device/volume_device.h"
#include "ntfs/build/ntfs_build.h"
#include "support/recording_device.h"

namespace {

// 16 MiB of 2 KiB clusters; the writable room comes in pieces between data runs, and a file
// of many pieces and a folder of a few hundred names need extension records and index blocks.
NtfsBuildInput ScatteredInput()
{
    NtfsBuildInput in;
    in.clusterBytes = 2048;
    in.volumeSectors = 16 * 2048;
    in.writable.assign(in.volumeSectors / 4, true);
    for (std::size_t c = 0; c < 64; ++c)
        in.writable[c] = false;
    NtfsBuildNode root;
    root.directory = true;
    in.nodes.push_back(root);
    NtfsBuildNode folder;
    folder.directory = true;
    folder.name = u"FOLDER";
    in.nodes.push_back(folder);
    std::uint64_t lcn = 100;
    for (int i = 0; i < 400; ++i) {
        NtfsBuildNode f;
        f.name = u"file number " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                 std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
        f.parent = 1;
        f.size = 3000;
        f.runs = {{lcn, 2}};
        in.writable[lcn] = in.writable[lcn + 1] = false;
        lcn += 7;  // free pieces of 5 clusters between
        in.nodes.push_back(f);
    }
    NtfsBuildNode scattered;
    scattered.name = u"SCATTER.BIN";
    for (int i = 0; i < 600; ++i) {
        scattered.runs.push_back({lcn, 1});
        in.writable[lcn] = false;
        lcn += 2;
    }
    scattered.size = 600 * 2048;
    in.nodes.push_back(scattered);
    return in;
}

TEST(NtfsWriter, WritesOnlyWritableClustersAndNeverTheBootSector)
{
    const NtfsBuildInput in = ScatteredInput();
    NtfsPlanResult planned = PlanNtfs(in);
    ASSERT_TRUE(planned.plan) << planned.refusal;
    RecordingDevice device(in.volumeSectors, 0x5A);
    WriteNtfsMetadata(*planned.plan, device, nullptr);
    VerifyNtfsMetadata(*planned.plan, device, nullptr);
    const std::set<std::uint64_t> written = device.WrittenSectors();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.count(0), 0u);
    EXPECT_EQ(written.count(NtfsBackupBootSector(*planned.plan)), 0u);
    for (std::uint64_t sector : written)
        ASSERT_TRUE(in.writable[sector / 4]) << "sector " << sector << " is not writable";
    // Exactly the room announced.
    EXPECT_EQ(written.size() * 512, planned.bytesNeeded);
}

TEST(NtfsWriter, AFailedWriteStopsWithTheDevicesWords)
{
    const NtfsBuildInput in = ScatteredInput();
    NtfsPlanResult planned = PlanNtfs(in);
    ASSERT_TRUE(planned.plan);
    // Find where the writes go, then fail the last of them (the end of the run).
    RecordingDevice probe(in.volumeSectors, 0x5A);
    WriteNtfsMetadata(*planned.plan, probe, nullptr);
    RecordingDevice device(in.volumeSectors, 0x5A);
    const std::uint64_t failAt = *probe.WrittenSectors().rbegin();
    device.failWrite = [&](std::uint64_t sector, std::uint64_t count) {
        if (failAt < sector || failAt >= sector + count)
            return false;
        device.SetLastError(EIO);
        return true;
    };
    try {
        WriteNtfsMetadata(*planned.plan, device, nullptr);
        FAIL() << "no failure";
    } catch (const SimpleException& e) {
        EXPECT_NE(e.message.find(std::strerror(EIO)), std::string::npos) << e.message;
    }
}

TEST(NtfsWriter, ReadBackFindsAChangedSector)
{
    const NtfsBuildInput in = ScatteredInput();
    NtfsPlanResult planned = PlanNtfs(in);
    ASSERT_TRUE(planned.plan);
    RecordingDevice device(in.volumeSectors, 0x5A);
    WriteNtfsMetadata(*planned.plan, device, nullptr);
    // One bit of one sector in the middle of what was written.
    const std::set<std::uint64_t> written = device.WrittenSectors();
    auto it = written.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(written.size() / 2));
    device.image[*it * 512 + 100] ^= 0x10;
    EXPECT_THROW(VerifyNtfsMetadata(*planned.plan, device, nullptr), SimpleException);
}

}  // namespace
