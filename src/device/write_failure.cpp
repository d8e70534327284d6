#include "device/write_failure.h"

#include <cstdio>
#include <string>

#include "convert/progress.h"
#include "device/volume_device.h"

void ThrowWriteFailure(const CVolumeDevice& device, const char* what, std::uint64_t sector)
{
    char text[256];
    std::snprintf(text, sizeof text, "Writing %s at sector %llu of the volume failed: %s.", what,
                  static_cast<unsigned long long>(sector), device.LastErrorText().c_str());
    throw SimpleException(text, 1);
}

void ThrowReadFailure(const CVolumeDevice& device, std::uint64_t sector, const char* after)
{
    throw SimpleException("Reading sector " + std::to_string(sector) + " of the volume failed: " + device.LastErrorText() +
                              "." + after,
                          1);
}

void ThrowFlushFailure(const CVolumeDevice& device)
{
    throw SimpleException("Flushing the volume to the device failed: " + device.LastErrorText() + ".", 1);
}
