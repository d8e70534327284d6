// The worker's crash filter: on a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// handled on an alternate stack) or an exception that reaches std::terminate, it first tells
// the supervisor (one datagram to the crash event), then writes "dump%d.dmp" into the report
// directory, and lets the process end by the signal's default action.
#pragma once

#include <signal.h>

#include <string>

// The memory case: an escaping std::bad_alloc.
inline constexpr const char* kMemoryProblemText =
    "has encountered a memory problem and needs to close.\nWe are sorry for the inconvenience.\n"
    "You can enlarge your virtual memory and try again.";

struct CrashFilterOptions {
    std::string crashEventName;  // abstract socket name the supervisor listens on
    std::string dumpDirectory;   // with a trailing '/'; empty: no dump is written
    // Shows the memory problem box; called on the crashing thread, outside any signal
    // handler. May be null.
    void (*showMemoryProblem)(const char* text) = nullptr;
};

// Arms the filter for the whole process. Called once, early in the worker's start-up.
void InstallCrashExceptionFilter(const CrashFilterOptions& options);

// The filter itself: sets the crash event, then writes the next dump. Returns 1 when the
// dump was written, 0 otherwise. `signal` 0 means the crash came through std::terminate.
// Async-signal-safe.
int CrashExceptionFilter(int signal, const siginfo_t* info, const void* ucontext, const char* why = nullptr);
