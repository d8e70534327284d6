#include "platform/crc64_fold.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace {

// The polynomial in its normal order (the header's constant reflected).
constexpr std::uint64_t kNormal = 0x42F0E1EBA9EA3693ULL;

constexpr std::uint64_t Reflect(std::uint64_t v)
{
    std::uint64_t r = 0;
    for (int i = 0; i < 64; ++i, v >>= 1)
        r = (r << 1) | (v & 1);
    return r;
}

// x^n mod P, reflected as the register holds it.
constexpr std::uint64_t PowerModP(unsigned n)
{
    std::uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i)
        r = (r << 1) ^ ((r >> 63) ? kNormal : 0);
    return Reflect(r);
}

// A 16-byte block holds the message's next 128 coefficients: its low half the higher 64 (H),
// its high half the lower 64 (L). Carrying it D bits forward is H·x^(D+64) + L·x^D; the
// product of two reflected halves comes out one place up, so the factors are x^(D+63) and
// x^(D-1).
struct FoldBy {
    std::uint64_t high;  // for the block's low half
    std::uint64_t low;   // for its high half
};
constexpr FoldBy kBy128 {PowerModP(128 + 63), PowerModP(128 - 1)};
constexpr FoldBy kBy512 {PowerModP(512 + 63), PowerModP(512 - 1)};

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i block, __m128i by, __m128i next)
{
    const __m128i high = _mm_clmulepi64_si128(block, by, 0x00);
    const __m128i low = _mm_clmulepi64_si128(block, by, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse2"))) std::size_t FoldBlocks(std::uint64_t& reg, const std::uint8_t* bytes,
                                                              std::size_t size)
{
    const __m128i by512 = _mm_set_epi64x(static_cast<long long>(kBy512.low), static_cast<long long>(kBy512.high));
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kBy128.low), static_cast<long long>(kBy128.high));
    // The register joins the message as its first eight bytes, as the table step does.
    __m128i s0 = _mm_xor_si128(Load(bytes), _mm_cvtsi64_si128(static_cast<long long>(reg)));
    __m128i s1 = Load(bytes + 16);
    __m128i s2 = Load(bytes + 32);
    __m128i s3 = Load(bytes + 48);
    std::size_t done = 64;
    for (; size - done >= 64; done += 64) {
        s0 = Fold(s0, by512, Load(bytes + done));
        s1 = Fold(s1, by512, Load(bytes + done + 16));
        s2 = Fold(s2, by512, Load(bytes + done + 32));
        s3 = Fold(s3, by512, Load(bytes + done + 48));
    }
    __m128i all = Fold(Fold(Fold(s0, by128, s1), by128, s2), by128, s3);
    for (; size - done >= 16; done += 16)
        all = Fold(all, by128, Load(bytes + done));
    // What is left is a 128-bit message congruent to everything read: the table step over it
    // from a clear register gives the register after all of it.
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), all);
    reg = Crc64TableStep(0, rest, sizeof rest);
    return done;
}

bool CanFold()
{
    static const bool can = __builtin_cpu_supports("pclmul");
    return can;
}

}  // namespace

std::size_t Crc64FoldStep(std::uint64_t& reg, const std::uint8_t* bytes, std::size_t size)
{
    if (size < 64 || !CanFold())
        return 0;
    return FoldBlocks(reg, bytes, size);
}

#else

std::size_t Crc64FoldStep(std::uint64_t&, const std::uint8_t*, std::size_t)
{
    return 0;
}

#endif
