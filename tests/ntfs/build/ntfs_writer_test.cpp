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

namespace {

class RecordingDevice : public CVolumeDevice {
public:
    explicit RecordingDevice(std::uint64_t sectors) : image(sectors * 512, 0x5A) {}

    bool ReadSectors(void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        if (sector + count > image.size() / 512)
            return false;
        std::memcpy(buffer, image.data() + sector * 512, count * 512);
        return true;
    }
    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        if (sector + count > image.size() / 512)
            return false;
        if (failAt && *failAt >= sector && *failAt < sector + count) {
            SetLastError(EIO);
            return false;
        }
        for (std::uint64_t s = sector; s < sector + count; ++s)
            written.insert(s);
        std::memcpy(image.data() + sector * 512, buffer, count * 512);
        return true;
    }
    bool ReadBackSectors(void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        return ReadSectors(buffer, sector, count);
    }
    bool Flush() override { return true; }
    std::uint64_t GetSectorCount() override { return image.size() / 512; }
    bool Open() override { return true; }
    bool Close() override { return true; }

    std::vector<unsigned char> image;
    std::set<std::uint64_t> written;
    std::optional<std::uint64_t> failAt;
};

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
    RecordingDevice device(in.volumeSectors);
    WriteNtfsMetadata(*planned.plan, device, nullptr);
    VerifyNtfsMetadata(*planned.plan, device, nullptr);
    ASSERT_FALSE(device.written.empty());
    EXPECT_EQ(device.written.count(0), 0u);
    EXPECT_EQ(device.written.count(NtfsBackupBootSector(*planned.plan)), 0u);
    for (std::uint64_t sector : device.written)
        ASSERT_TRUE(in.writable[sector / 4]) << "sector " << sector << " is not writable";
    // Exactly the room announced.
    EXPECT_EQ(device.written.size() * 512, planned.bytesNeeded);
}

TEST(NtfsWriter, AFailedWriteStopsWithTheDevicesWords)
{
    const NtfsBuildInput in = ScatteredInput();
    NtfsPlanResult planned = PlanNtfs(in);
    ASSERT_TRUE(planned.plan);
    // Find where the writes go, then fail the last of them (the end of the run).
    RecordingDevice probe(in.volumeSectors);
    WriteNtfsMetadata(*planned.plan, probe, nullptr);
    RecordingDevice device(in.volumeSectors);
    device.failAt = *probe.written.rbegin();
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
    RecordingDevice device(in.volumeSectors);
    WriteNtfsMetadata(*planned.plan, device, nullptr);
    // One bit of one sector in the middle of what was written.
    auto it = device.written.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(device.written.size() / 2));
    device.image[*it * 512 + 100] ^= 0x10;
    EXPECT_THROW(VerifyNtfsMetadata(*planned.plan, device, nullptr), SimpleException);
}

}  // namespace
