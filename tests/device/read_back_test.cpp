// The read-back must see what the medium holds. Below a loop device's page cache the backing
// file is changed behind its back, as a store that loses or alters writes would: the cached
// read still shows what was written, the read-back shows the truth.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "device/volume_device.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"

namespace {

constexpr std::uint64_t kSector = 10;

class BackingFile {
public:
    BackingFile()
    {
        if (dir.empty())
            return;
        path = dir + "/backing.img";
        std::vector<unsigned char> zeros(1 << 20, 0);
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        made = fd >= 0 && WriteFully(fd, zeros.data(), zeros.size(), 0);
        if (fd >= 0)
            ::close(fd);
    }
    // Changes the medium without the loop device knowing.
    bool Overwrite(unsigned char value)
    {
        std::vector<unsigned char> bytes(kSectorSize, value);
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        bool ok = fd >= 0 && WriteFully(fd, bytes.data(), bytes.size(), kSector * kSectorSize) && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    TempDir scratch {"quorvex-readback"};
    std::string dir = scratch.path, path;
    bool made = false;
};

TEST(ReadBackSectors, SeesTheMediumWhereTheCacheStillShowsTheWrite)
{
    if (::geteuid() != 0 || !CanMakeLoopDevices())
        GTEST_SKIP() << "needs root and loop devices";
    BackingFile backing;
    ASSERT_TRUE(backing.made);
    LoopDevice loop(backing.path);
    ASSERT_TRUE(loop.Made());
    CVolumeDevice device(loop.path);
    ASSERT_TRUE(device.Open());

    std::vector<unsigned char> written(kSectorSize, 0xA5);
    ASSERT_TRUE(device.WriteSectors(written.data(), kSector, 1));
    ASSERT_TRUE(device.Flush());
    ASSERT_TRUE(backing.Overwrite(0x5A));

    std::vector<unsigned char> cached(kSectorSize), medium(kSectorSize);
    ASSERT_TRUE(device.ReadSectors(cached.data(), kSector, 1));
    ASSERT_TRUE(device.ReadBackSectors(medium.data(), kSector, 1));
    // The cached view is why a plain read cannot check anything.
    EXPECT_EQ(cached[0], 0xA5) << "the page cache was not in the way: this test shows nothing";
    EXPECT_EQ(medium[0], 0x5A) << "the read-back read the cache, not the medium";
    EXPECT_EQ(medium[kSectorSize - 1], 0x5A);

    // Past the end of the volume is refused, not read.
    EXPECT_FALSE(device.ReadBackSectors(medium.data(), device.GetSectorCount(), 1));
}

}  // namespace
