/*
 * Sends lines to stderr and the debugger; the string copy supplies the terminating zero that
 * OutputDebugStringA needs.
 */
#include "log/debug_output.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

void DebugOutput(const char* line, std::size_t length)
{
    static const bool wanted = std::getenv("QUORVEX_DEBUG_LOG") != nullptr;
    if (!wanted)
        return;
    std::fwrite(line, 1, length, stderr);
    ::OutputDebugStringA(std::string(line, length).c_str());
}
