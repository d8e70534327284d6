/*
 * Writes lines to stderr if the variable was set at the first call.
 */
#include "log/debug_output.h"

#include <unistd.h>

#include <cstdlib>

void DebugOutput(const char* line, std::size_t length)
{
    static const bool wanted = std::getenv("QUORVEX_DEBUG_LOG") != nullptr;
    if (wanted)
        (void)!::write(STDERR_FILENO, line, length);
}
