// The reads past the cache on Windows go through ReadInSectors: every transfer it makes must
// keep the rules of unbuffered I/O, which wine does not enforce and real Windows does. The
// double here refuses what Windows refuses, so a read that breaks the rules fails here too.
#include "platform/sector_reads.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/aligned_buffer.h"

namespace {

// A medium read unbuffered: a transfer off the sector size in offset, length or buffer address
// fails (ERROR_INVALID_PARAMETER, EINVAL), as does one past the end.
class UnbufferedMedium {
public:
    UnbufferedMedium(std::size_t bytes, std::size_t sector_) : data(bytes), sector(sector_)
    {
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<std::uint8_t>((i * 131 + i / 509) & 0xFF);
    }

    SectorRead Reader()
    {
        return [this](void* buffer, std::size_t span, std::uint64_t at, std::size_t needed) {
            ++calls;
            if (at % sector != 0 || span % sector != 0 || reinterpret_cast<std::uintptr_t>(buffer) % sector != 0 ||
                needed > span) {
                ++misaligned;
                errno = EINVAL;
                return false;
            }
            if (at + span > data.size()) {
                errno = ENXIO;
                return false;
            }
            std::memcpy(buffer, data.data() + at, span);
            return true;
        };
    }

    std::vector<std::uint8_t> data;
    std::size_t sector;
    int calls = 0;
    int misaligned = 0;
};

}  // namespace

TEST(SectorReads, EveryTransferKeepsTheSectorRulesAndTheBytesComeRight)
{
    struct Case {
        std::size_t sector;
        std::uint64_t at;
        std::size_t count;
        std::size_t bufferShift;  // bytes past an aligned address
        std::size_t bounceBytes;
    };
    const Case cases[] = {
        {512, 0, 512, 0, 4096},          // aligned: read as it is
        {512, 15 * 512, 512, 0, 4096},   // a lone sector
        {512, 100, 1, 0, 4096},          // one byte inside a sector
        {512, 511, 2, 0, 4096},          // across a sector boundary
        {512, 512, 512, 8, 4096},        // an aligned range into a misaligned buffer
        {512, 300, 10000, 3, 4096},      // longer than the bounce buffer, all misaligned
        {4096, 512, 512, 0, 8192},       // a 512-byte sector of a 4K-sector device
        {4096, 4095, 4098, 0, 8192},     // both ends cut
        {4096, 8192, 65536, 0, 8192},    // aligned, many sectors at once
        {4096, 12345, 40000, 1, 8192},   // everything off, several bounces
        {4096, 0, 4096, 512, 4096},      // a buffer aligned to 512 only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sector " << c.sector << " at " << c.at << " count " << c.count
                                        << " shift " << c.bufferShift);
        UnbufferedMedium medium(256 * 1024, c.sector);
        AlignedBuffer bounce(c.bounceBytes);
        AlignedBuffer target(c.count + c.bufferShift);
        std::uint8_t* out = target.data() + c.bufferShift;
        ASSERT_TRUE(ReadInSectors(medium.Reader(), out, c.count, c.at, c.sector, bounce.data(), c.bounceBytes));
        EXPECT_EQ(medium.misaligned, 0);
        EXPECT_EQ(0, std::memcmp(out, medium.data.data() + c.at, c.count));
    }
}

TEST(SectorReads, TheMediumsFailureIsPassedOnAndTheEndIsNotReadPast)
{
    UnbufferedMedium medium(8192, 512);
    AlignedBuffer bounce(4096);
    std::vector<std::uint8_t> out(600);
    // The last bytes of the medium, unaligned: read in whole sectors that end at its end.
    EXPECT_TRUE(ReadInSectors(medium.Reader(), out.data(), 100, 8192 - 100, 512, bounce.data(), 4096));
    EXPECT_EQ(0, std::memcmp(out.data(), medium.data.data() + 8192 - 100, 100));
    // Past the end: the medium's own error, not a guess.
    errno = 0;
    EXPECT_FALSE(ReadInSectors(medium.Reader(), out.data(), 600, 8000, 512, bounce.data(), 4096));
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(medium.misaligned, 0);
}
