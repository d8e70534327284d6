// Levels 0 and 1 go to "debug output": stderr, and only when QUORVEX_DEBUG_LOG asks for it,
// since the command line uses stderr for its own messages; on Windows the debugger's channel
// (OutputDebugString) as well.
#pragma once

#include <cstddef>

void DebugOutput(const char* line, std::size_t length);
