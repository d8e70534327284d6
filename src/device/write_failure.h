// A write or flush that the converted volume depends on failed. The device only reports it;
// these turn the report into the conversion's failure, in the device's own words, so that a
// lost write can never end in "successful".
#pragma once

#include <cstdint>

class CVolumeDevice;

// "Writing <what> at sector N of the volume failed: <error>."
[[noreturn]] void ThrowWriteFailure(const CVolumeDevice& device, const char* what, std::uint64_t sector);

// "Flushing the volume to the device failed: <error>."
[[noreturn]] void ThrowFlushFailure(const CVolumeDevice& device);
