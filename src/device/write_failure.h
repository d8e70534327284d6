// A write or flush that the converted volume depends on failed. The device only reports it;
// these turn the report into the conversion's failure, in the device's own words, so that a
// lost write can never end in "successful".
#pragma once

#include <cstdint>
#include <string>

class CVolumeDevice;

// "Writing <what> at sector N of the volume failed: <error>."
[[noreturn]] void ThrowWriteFailure(const CVolumeDevice& device, const char* what, std::uint64_t sector);

// "Flushing the volume to the device failed: <error>."
[[noreturn]] void ThrowFlushFailure(const CVolumeDevice& device);

// "Reading sector N of the volume failed: <error>." and then `after` (a sentence or nothing):
// a sector a decision rests on that cannot be read stops the run, never passes for zeros.
[[noreturn]] void ThrowReadFailure(const CVolumeDevice& device, std::uint64_t sector, const char* after = "");

// "The converted volume does not read back as it was written (<what>)." with a warning about the
// device, after logging <what>: the medium holds something other than what was written.
[[noreturn]] void ThrowReadBackMismatch(const std::string& what);
