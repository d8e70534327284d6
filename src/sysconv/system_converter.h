// FAT to NTFS through the system's own converter: runs `fstransform` (from the search path)
// on the volume as a child process, types the volume's label into it once after its first
// output, copies its output to an IConverterOutput while it works, and lets its exit code
// decide success.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "sysconv/converter_output.h"
#include "sysconv/output_text.h"

inline constexpr const char* kConverterProgram = "fstransform";

inline constexpr const char* kConvertingFailedText =
    "The converting is failed, more detail see the description in the Text Box.";

struct ConverterJob {
    std::string device;  // block device or image file
    std::string label;   // UTF-8; typed into the converter once
    // Characters of one read passed on; the text box keeps the first 8191.
    std::size_t maxCharsPerRead = kMaxCharsPerRead;
};

// The converter's argument vector, program name first. The device is one argument of its
// own; a path that would read as an option is made relative to the current directory.
std::vector<std::string> ConverterArguments(const std::string& device);

// Runs the converter to its end on the calling thread, with the output reader on a thread
// of its own that has ended, and stopped calling `output`, before this returns.
// Null on success (exit code 0); otherwise the failure: kind 4 "CreatePipe" or
// "CreateProcess" with the error number, kind 1 kConvertingFailedText for any other end.
// Throws std::bad_alloc, before anything is started, when the read buffer cannot be had.
std::unique_ptr<SimpleException> RunSystemConverter(const ConverterJob& job, IConverterOutput& output);
