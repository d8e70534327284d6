// The check every encoder of on-disk bytes ends with. A ByteWriter skips a field that does not
// fit its buffer; that can only be a fault of our own encoding, and the half-written bytes
// must never reach a device, so it stops the work as a failure.
#pragma once

#include <string>

#include "core/failure.h"
#include "platform/le.h"

inline void CheckEncoded(const ByteWriter& writer, const char* what)
{
    if (writer.Overrun())
        ThrowFailure(std::string("Internal error: ") + what + " does not fit its buffer.");
}
