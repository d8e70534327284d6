/*
 * Maps between UTF-16 and code page 437 through one 256-entry table, built at compile time from a
 * rule for ASCII and literal rows for the bytes from 0x80 up. Decoding and the case functions
 * index it by byte, while encoding passes ASCII straight through and searches the upper half. The
 * string forms call the single-character ones for each unit, so a change to a row reaches them
 * all.
 */
#include "platform/codepage437.h"

#include <array>

namespace {

// A row's place gives its byte, so rows must keep their order. Lowercase with no capital is a
// valid pair: 0x83 (U+00E2) is one.
struct HighChar {
    char16_t unicode;
    unsigned char upper;  // the capital's byte, 0 when the code page has none
    bool lower;
};

// Bytes 0x80 to 0xFF.
constexpr HighChar kHigh[128] = {
    {0x00C7, 0, false}, {0x00FC, 0x9A, true}, {0x00E9, 0x90, true}, {0x00E2, 0, true},    // 80
    {0x00E4, 0x8E, true}, {0x00E0, 0, true}, {0x00E5, 0x8F, true}, {0x00E7, 0x80, true},  // 84
    {0x00EA, 0, true}, {0x00EB, 0, true}, {0x00E8, 0, true}, {0x00EF, 0, true},           // 88
    {0x00EE, 0, true}, {0x00EC, 0, true}, {0x00C4, 0, false}, {0x00C5, 0, false},         // 8C
    {0x00C9, 0, false}, {0x00E6, 0x92, true}, {0x00C6, 0, false}, {0x00F4, 0, true},      // 90
    {0x00F6, 0x99, true}, {0x00F2, 0, true}, {0x00FB, 0, true}, {0x00F9, 0, true},        // 94
    {0x00FF, 0, true}, {0x00D6, 0, false}, {0x00DC, 0, false}, {0x00A2, 0, false},        // 98
    {0x00A3, 0, false}, {0x00A5, 0, false}, {0x20A7, 0, false}, {0x0192, 0, true},        // 9C
    {0x00E1, 0, true}, {0x00ED, 0, true}, {0x00F3, 0, true}, {0x00FA, 0, true},           // A0
    {0x00F1, 0xA5, true}, {0x00D1, 0, false}, {0x00AA, 0, true}, {0x00BA, 0, true},     // A4
    {0x00BF, 0, false}, {0x2310, 0, false}, {0x00AC, 0, false}, {0x00BD, 0, false},       // A8
    {0x00BC, 0, false}, {0x00A1, 0, false}, {0x00AB, 0, false}, {0x00BB, 0, false},       // AC
    {0x2591, 0, false}, {0x2592, 0, false}, {0x2593, 0, false}, {0x2502, 0, false},       // B0
    {0x2524, 0, false}, {0x2561, 0, false}, {0x2562, 0, false}, {0x2556, 0, false},       // B4
    {0x2555, 0, false}, {0x2563, 0, false}, {0x2551, 0, false}, {0x2557, 0, false},       // B8
    {0x255D, 0, false}, {0x255C, 0, false}, {0x255B, 0, false}, {0x2510, 0, false},       // BC
    {0x2514, 0, false}, {0x2534, 0, false}, {0x252C, 0, false}, {0x251C, 0, false},       // C0
    {0x2500, 0, false}, {0x253C, 0, false}, {0x255E, 0, false}, {0x255F, 0, false},       // C4
    {0x255A, 0, false}, {0x2554, 0, false}, {0x2569, 0, false}, {0x2566, 0, false},       // C8
    {0x2560, 0, false}, {0x2550, 0, false}, {0x256C, 0, false}, {0x2567, 0, false},       // CC
    {0x2568, 0, false}, {0x2564, 0, false}, {0x2565, 0, false}, {0x2559, 0, false},       // D0
    {0x2558, 0, false}, {0x2552, 0, false}, {0x2553, 0, false}, {0x256B, 0, false},       // D4
    {0x256A, 0, false}, {0x2518, 0, false}, {0x250C, 0, false}, {0x2588, 0, false},       // D8
    {0x2584, 0, false}, {0x258C, 0, false}, {0x2590, 0, false}, {0x2580, 0, false},       // DC
    {0x03B1, 0, true}, {0x00DF, 0, true}, {0x0393, 0, false}, {0x03C0, 0, true},          // E0
    {0x03A3, 0, false}, {0x03C3, 0xE4, true}, {0x00B5, 0, true}, {0x03C4, 0, true},       // E4
    {0x03A6, 0, false}, {0x0398, 0, false}, {0x03A9, 0, false}, {0x03B4, 0, true},        // E8
    {0x221E, 0, false}, {0x03C6, 0xE8, true}, {0x03B5, 0, true}, {0x2229, 0, false},      // EC
    {0x2261, 0, false}, {0x00B1, 0, false}, {0x2265, 0, false}, {0x2264, 0, false},       // F0
    {0x2320, 0, false}, {0x2321, 0, false}, {0x00F7, 0, false}, {0x2248, 0, false},       // F4
    {0x00B0, 0, false}, {0x2219, 0, false}, {0x00B7, 0, false}, {0x221A, 0, false},       // F8
    {0x207F, 0, true}, {0x00B2, 0, false}, {0x25A0, 0, false}, {0x00A0, 0, false},       // FC
};

// Unlike in HighChar, upper is filled in for every byte here: one without a capital holds itself.
struct Cp437Char {
    char16_t unicode;
    unsigned char upper;
    bool lower;
};

// The whole code page by byte; the ASCII half follows from its rule.
constexpr std::array<Cp437Char, 256> kTable = [] {
    std::array<Cp437Char, 256> table {};
    for (unsigned b = 0; b < 0x80; ++b) {
        bool lower = b >= 'a' && b <= 'z';
        table[b] = {char16_t(b), static_cast<unsigned char>(lower ? b - 0x20 : b), lower};
    }
    for (unsigned b = 0x80; b < 0x100; ++b) {
        const HighChar& h = kHigh[b - 0x80];
        // Turning 0 into the byte itself spares Cp437ToUpper a test: 0x81 gives 0x9A, while 0x83
        // stays 0x83.
        table[b] = {h.unicode, static_cast<unsigned char>(h.upper ? h.upper : b), h.lower};
    }
    return table;
}();

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::optional<unsigned char> Cp437Encode(char16_t c)
{
    if (c < 0x80)
        return static_cast<unsigned char>(c);
    // Names are short and mostly ASCII: a scan of the upper half is cheap enough.
    for (unsigned b = 0x80; b < 0x100; ++b) {
        // The byte is the index of the match: U+2502 is found at 0xB3.
        if (kTable[b].unicode == c)
            return static_cast<unsigned char>(b);
    }
    return std::nullopt;
}

std::string Cp437Encode(std::u16string_view text, char substitute, bool* lossy)
{
    std::string out;
    // Enough for any input, since a code unit yields at most one byte.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Tests whether there is a byte, not its value: U+0000 encodes to byte 0 and is still a
        // success.
        if (auto b = Cp437Encode(text[i])) {
            out += static_cast<char>(*b);
            continue;
        }
        // Steps over the low half, so D83D DE00 gives one substitute. A lone surrogate gives one
        // as well, and the length test keeps a high one at the end from reading past the text.
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]))
            ++i;
        out += substitute;
        // Set but never cleared, so the caller starts it at false and can carry one flag through
        // several calls.
        if (lossy)
            *lossy = true;
    }
    return out;
}

// Every byte has an entry, so decoding cannot fail and needs no range check.
char16_t Cp437Decode(unsigned char b) { return kTable[b].unicode; }

std::u16string Cp437Decode(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    // Where char is signed, the cast turns -128 back into byte 0x80.
    for (char c : bytes)
        out += Cp437Decode(static_cast<unsigned char>(c));
    return out;
}

unsigned char Cp437ToUpper(unsigned char b) { return kTable[b].upper; }

bool Cp437IsLower(unsigned char b) { return kTable[b].lower; }
