// The read-ahead only hints, and only the volume's own sectors: the pages it names come into
// the cache at the partition's place on the disk, a stretch past the volume's end is left
// alone, and the hints never run more than the window ahead of what the device has read.
#include "device/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device/volume_device.h"
#include "support/temp_dir.h"

namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kFileBytes = 8 * kMiB;
constexpr std::uint64_t kSectorsPerMiB = kMiB / kSectorSize;

// A file of 8 MiB of data, none of it in the page cache.
class ColdFile {
public:
    ColdFile()
    {
        if (dir.path.empty())
            return;
        path = dir.path + "/disk.img";
        std::vector<unsigned char> bytes(kFileBytes);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 131 + 7);
        fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
        made = fd >= 0 && WriteFully(fd, bytes.data(), bytes.size(), 0) && ::fsync(fd) == 0 &&
               ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    }
    ~ColdFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ColdFile(const ColdFile&) = delete;
    ColdFile& operator=(const ColdFile&) = delete;

    // Pages of [from, to) that the page cache holds.
    std::uint64_t Cached(std::uint64_t from, std::uint64_t to) const
    {
        void* map = ::mmap(nullptr, kFileBytes, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED)
            return 0;
        const long page = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident(kFileBytes / static_cast<std::uint64_t>(page));
        std::uint64_t count = 0;
        if (::mincore(map, kFileBytes, resident.data()) == 0) {
            for (std::uint64_t p = from / page; p < to / page; ++p)
                count += resident[p] & 1;
        }
        ::munmap(map, kFileBytes);
        return count;
    }
    std::uint64_t Pages(std::uint64_t from, std::uint64_t to) const
    {
        return (to - from) / static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    }

    TempDir dir;
    std::string path;
    int fd = -1;
    bool made = false;
};

// Polls `done` for up to ten seconds: the hints work on a thread of their own.
bool Eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace

TEST(ReadAhead, HintsTheVolumesOwnSectorsAtThePartitionsPlace)
{
    ColdFile file;
    ASSERT_TRUE(file.made);
    if (file.Cached(0, kFileBytes) != 0)
        GTEST_SKIP() << "this file system keeps every page in memory (tmpfs?): nothing to warm";
    // The volume: 4 MiB from 2 MiB on. The first stretch lies 1 MiB into it (3 MiB into the
    // disk); the second starts at the volume's end.
    CVolumeDevice device(file.path, VolumeRange {2 * kMiB, 4 * kMiB});
    ASSERT_TRUE(device.Open());
    {
        ReadAhead ahead(device, {{kSectorsPerMiB, kSectorsPerMiB}, {4 * kSectorsPerMiB, kSectorsPerMiB}});
        EXPECT_TRUE(Eventually([&] { return file.Cached(3 * kMiB, 4 * kMiB) == file.Pages(3 * kMiB, 4 * kMiB); }))
            << "the hinted stretch never came into the cache";
        EXPECT_EQ(ahead.HintedBytes(), kMiB);
    }
    EXPECT_EQ(file.Cached(0, 3 * kMiB), 0u) << "hinted in front of the stretch (the partition's offset left out?)";
    EXPECT_EQ(file.Cached(4 * kMiB, kFileBytes), 0u) << "hinted past the stretch or past the volume's end";
    device.Close();
}

TEST(ReadAhead, NeverRunsMoreThanTheWindowAheadOfTheReads)
{
    ColdFile file;
    ASSERT_TRUE(file.made);
    CVolumeDevice device(file.path);
    ASSERT_TRUE(device.Open());
    std::vector<SectorStretch> stretches;
    for (std::uint64_t m = 0; m < 8; ++m)
        stretches.push_back({m * kSectorsPerMiB, kSectorsPerMiB});
    {
        ReadAhead ahead(device, stretches, kMiB);
        // With nothing read, one stretch within the window and the one that reaches past it.
        ASSERT_TRUE(Eventually([&] { return ahead.HintedBytes() >= 2 * kMiB; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(ahead.HintedBytes(), 2 * kMiB);
        // Four mebibytes read: the hints go on to the window past them, and stop there again.
        std::vector<unsigned char> buffer(4 * kMiB);
        ASSERT_TRUE(device.ReadSectors(buffer.data(), 0, 4 * kSectorsPerMiB));
        ASSERT_TRUE(Eventually([&] { return ahead.HintedBytes() >= 6 * kMiB; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(ahead.HintedBytes(), 6 * kMiB);
        // Going while its thread waits for reads that never come.
    }
    device.Close();

    // A device without an open volume (a double in memory) gets no hints at all.
    CVolumeDevice closed(file.path);
    ReadAhead none(closed, stretches);
    EXPECT_EQ(none.HintedBytes(), 0u);
}
