// FAT to NTFS through the system's converter: runs our own converter, quorvex-to-ntfs, on the
// volume as a child process, types the volume's label into it once after its first output,
// copies its output to an IConverterOutput while it works, and lets its exit code decide
// success.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "sysconv/converter_output.h"
#include "sysconv/output_text.h"

inline constexpr const char* kConverterProgram = "quorvex-to-ntfs";

inline constexpr const char* kConvertingFailedText =
    "The converting is failed, more detail see the description in the Text Box.";

struct ConverterJob {
    std::string device;  // block device or image file
    std::string label;   // UTF-8; typed into the converter once
    // Characters of one read passed on; the text box keeps the first 8191.
    std::size_t maxCharsPerRead = kMaxCharsPerRead;
};

inline constexpr const char* kVolumeInUseText =
    "The volume is in use by another conversion; try again when it has finished.";

// The converter's argument vector, program name first: the volume freed by force when it is
// mounted (as the system converter's /X does), and the device as one argument after "--".
std::vector<std::string> ConverterArguments(const std::string& device);

// The converter to start: the one installed beside the running executable (as quorvex and
// quorvex-cli are installed, and as the build tree places it), else the bare name, which is
// looked up on the search path.
std::string ConverterPath();

// Runs the converter to its end on the calling thread, with the output reader on a thread
// of its own that has ended, and stopped calling `output`, before this returns.
// Null on success (exit code 0); otherwise the failure: kind 4 "CreatePipe" or
// "CreateProcess" with the error number, kind 1 kVolumeInUseText when another conversion
// holds the volume (nothing is started), kind 1 kConvertingFailedText for any other end.
// Throws std::bad_alloc, before anything is started, when the read buffer cannot be had.
std::unique_ptr<SimpleException> RunSystemConverter(const ConverterJob& job, IConverterOutput& output);
