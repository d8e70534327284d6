/*
 * Turns a failed transfer, flush or read-back check into the exception that ends the run. The
 * functions that take a device read its last error when called, so call them before another
 * transfer can replace it.
 */
#include "device/write_failure.h"

#include <cstdio>
#include <string>

#include "core/failure.h"
#include "device/volume_device.h"
#include "log/log.h"

void ThrowWriteFailure(const CVolumeDevice& device, const char* what, std::uint64_t sector)
{
    char text[256];
    // A message longer than 255 characters is cut, so a long `what` costs the end of the error
    // text.
    std::snprintf(text, sizeof text, "Writing %s at sector %llu of the volume failed: %s.", what,
                  static_cast<unsigned long long>(sector), device.LastErrorText().c_str());
    ThrowFailure(text);
}

void ThrowReadFailure(const CVolumeDevice& device, std::uint64_t sector, const char* after)
{
    ThrowFailure("Reading sector " + std::to_string(sector) + " of the volume failed: " + device.LastErrorText() +
                              "." + after);
}

void ThrowFlushFailure(const CVolumeDevice& device)
{
    ThrowFailure("Flushing the volume to the device failed: " + device.LastErrorText() + ".");
}

void ThrowReadBackMismatch(const std::string& what)
{
    LogError("read-back after the conversion: %s", what.c_str());
    ThrowFailure("The converted volume does not read back as it was written (" + what +
                 ").\nThe device may be failing; do not use it for data you cannot lose.");
}
