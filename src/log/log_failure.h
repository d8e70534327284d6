// A refusal that also goes to the log, in the same words the user reads.
#pragma once

#include <string>

#include "core/failure.h"
#include "log/log.h"

[[noreturn]] inline void LogAndThrowFailure(const std::string& message)
{
    LogError("%s", message.c_str());
    ThrowFailure(message);
}
