// Code page 437, the code page of short FAT names here: it is what Linux's vfat driver and
// mtools assume by default, so the bytes we write show the same characters there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The byte for one UTF-16 code unit, or nullopt when the code page has no such character
// (a surrogate never has one). Bytes 0x00 to 0x7F are ASCII, control codes included.
std::optional<unsigned char> Cp437Encode(char16_t c);

// Encodes text; each character the code page lacks becomes `substitute` and sets *lossy.
// A surrogate pair is one character and becomes one substitute.
std::string Cp437Encode(std::u16string_view text, char substitute = '_', bool* lossy = nullptr);

char16_t Cp437Decode(unsigned char b);
std::u16string Cp437Decode(std::string_view bytes);

// The code page's own case mapping: every lowercase letter whose capital is also in the code
// page goes to it, as Unicode upper-cases it: ASCII, the accented Latin letters (0x81
// u-umlaut to 0x9A, ...), sigma 0xE5 to 0xE4 and phi 0xED to 0xE8. Everything else is left as
// it is.
unsigned char Cp437ToUpper(unsigned char b);

// Whether the byte is lowercase in Unicode's sense (as glibc's iswlower says): ASCII and
// accented Latin letters, Greek, sharp s, the ordinal indicators, whether or not the code page
// holds a capital for them.
bool Cp437IsLower(unsigned char b);
