/*
 * Advances a CRC-64 register by folding as much of a buffer as the fold step takes, then finishing
 * the rest with table lookups. The register carries over between updates, so a message fed in
 * pieces gives the same checksum as in one call.
 */
#include "platform/crc64.h"

#include "platform/crc64_fold.h"

#include <array>

namespace {

constexpr std::uint64_t kPolynomial = 0xC96C5795D7870F42ULL;

// Eight tables: eight bytes per step, each through a table of its own.
using Tables = std::array<std::array<std::uint64_t, 256>, 8>;

constexpr Tables MakeTables()
{
    Tables t {};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint64_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][i] = c;
    }
    // Table k is the effect of a byte followed by k zero bytes, so the first of eight bytes uses
    // table 7.
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

std::uint64_t Crc64TableStep(std::uint64_t reg, const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t c = reg;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        // Built low byte first by shifts, so neither the host's byte order nor alignment matters.
        std::uint64_t word = 0;
        for (int b = 7; b >= 0; --b)
            word = (word << 8) | bytes[i + static_cast<std::size_t>(b)];
        c ^= word;
        c = kTables[7][c & 0xFF] ^ kTables[6][(c >> 8) & 0xFF] ^ kTables[5][(c >> 16) & 0xFF] ^
            kTables[4][(c >> 24) & 0xFF] ^ kTables[3][(c >> 32) & 0xFF] ^ kTables[2][(c >> 40) & 0xFF] ^
            kTables[1][(c >> 48) & 0xFF] ^ kTables[0][c >> 56];
    }
    for (; i < size; ++i)
        c = kTables[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c;
}

void Crc64::Update(const std::uint8_t* bytes, std::size_t size)
{
    // Folding updates state itself; when it returns 0, the tables do all the work.
    const std::size_t folded = Crc64FoldStep(state, bytes, size);
    state = Crc64TableStep(state, bytes + folded, size - folded);
}

std::uint64_t Crc64Of(const std::uint8_t* bytes, std::size_t size)
{
    Crc64 crc;
    crc.Update(bytes, size);
    return crc.Value();
}
