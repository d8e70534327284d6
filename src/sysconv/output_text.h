// The text rules of the converter's output and of the label typed into it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What one read may add to the text box, in characters.
inline constexpr std::size_t kMaxCharsPerRead = 8191;
// The label is cut to this many bytes before its line end.
inline constexpr std::size_t kMaxLabelBytes = 260;

// Bytes taken by the first `maxChars` characters of UTF-8 `text`. A byte that starts no
// well-formed character counts as one character of its own.
std::size_t Utf8PrefixBytes(std::string_view text, std::size_t maxChars);

// Length (0 to 3) of a multi-byte character at the end of `text` that is still missing its
// last bytes; they may come with the next read.
std::size_t UnfinishedUtf8Tail(std::string_view text);

// The label as typed into the converter: cut to kMaxLabelBytes on a character boundary,
// then CR LF. An empty label is the line end alone.
std::string LabelLine(std::string_view label);
