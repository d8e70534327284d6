// The crash dump: a text file with what a reader needs to find the fault — the signal and
// its fault address, the registers, the crashing thread's stack with module offsets, and
// the process's memory map. Written from a signal handler, so everything here is
// async-signal-safe: no allocation, no stdio, no locks; only open/read/write/close.
#pragma once

#include <signal.h>

// Writes the dump to `fd`. `signal` is 0 (and `info`, `ucontext` null) for a crash that
// came through std::terminate rather than a signal; `why` then says what happened.
bool WriteCrashDump(int fd, int signal, const siginfo_t* info, const void* ucontext, const char* why);

// Loads what the stack walk would otherwise load lazily (the unwinder library), so that the
// first walk inside a signal handler allocates nothing.
void PrepareCrashDumpWriter();
