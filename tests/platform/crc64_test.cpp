// The checksum against a bit-at-a-time reference: every length around the 16- and 64-byte steps
// of the carry-less path, any start address, and in pieces split anywhere.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/crc64.h"

namespace {

// The CRC as its definition reads, one bit at a time, with nothing shared with the code under test.
std::uint64_t BitwiseCrc64(const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t reg = ~std::uint64_t {0};
    for (std::size_t i = 0; i < size; ++i) {
        reg ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg >> 1) ^ ((reg & 1) ? 0xC96C5795D7870F42ULL : 0);
    }
    return ~reg;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

TEST(Crc64, EveryLengthAndStartMatchesTheBitwiseReference)
{
    const auto bytes = RandomBytes(4096 + 64, 7);
    for (std::size_t start : {0, 1, 7, 8, 15}) {
        for (std::size_t size = 0; size <= 300; ++size)
            ASSERT_EQ(Crc64Of(bytes.data() + start, size), BitwiseCrc64(bytes.data() + start, size))
                << "start " << start << ", size " << size;
        for (std::size_t size : {1023, 1024, 1025, 4095, 4096})
            ASSERT_EQ(Crc64Of(bytes.data() + start, size), BitwiseCrc64(bytes.data() + start, size))
                << "start " << start << ", size " << size;
    }
    // Runs of the same byte, where a wrong folding factor cancels least visibly.
    for (std::uint8_t fill : {0x00, 0xFF}) {
        const std::vector<std::uint8_t> same(1000, fill);
        EXPECT_EQ(Crc64Of(same.data(), same.size()), BitwiseCrc64(same.data(), same.size()));
    }
}

TEST(Crc64, PiecesOfAnySizeGiveTheWholeBuffersChecksum)
{
    const auto bytes = RandomBytes(1 << 20, 11);
    const std::uint64_t whole = BitwiseCrc64(bytes.data(), bytes.size());
    std::mt19937 random(3);
    for (int round = 0; round < 20; ++round) {
        Crc64 pieces;
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t size = std::min<std::size_t>(bytes.size() - at, random() % (round < 10 ? 200 : 100000));
            pieces.Update(bytes.data() + at, size);
            at += size;
        }
        ASSERT_EQ(pieces.Value(), whole) << "round " << round;
    }
}

}  // namespace
