// The output reader: copies what the converter writes to its output, and types the volume's
// label into it once, after its first output.
#pragma once

#include <cstddef>
#include <string>

#include "sysconv/converter_output.h"

// One read takes at most this much (16 MiB less the room for a terminating zero).
inline constexpr std::size_t kReadBufferBytes = 16u << 20;

struct ReaderArgs {
    int output = -1;  // read end of the converter's output pipe
    int input = -1;   // write end of its input pipe, non-blocking
    int ended = -1;   // eventfd the runner signals once the converter has ended
    std::string label;
    std::size_t maxCharsPerRead = 0;
    IConverterOutput* sink = nullptr;
    char* buffer = nullptr;  // kReadBufferBytes
};

// Runs until the output pipe reaches its end, or until the converter has ended and what it
// left in the pipe has been read. Borrows the descriptors.
void ReadConverterOutput(const ReaderArgs& args);
