// One log line per step of a run, with its seconds and the bytes it moved: where a slow run
// spends its time shows in the log of any run, without a profiler on the user's machine.
#pragma once

#include <chrono>
#include <cstdint>

#include "log/log.h"

class PhaseTime {
public:
    explicit PhaseTime(const char* name_) : name(name_), start(std::chrono::steady_clock::now()) {}
    ~PhaseTime() { Log(); }
    PhaseTime(const PhaseTime&) = delete;
    PhaseTime& operator=(const PhaseTime&) = delete;

    void AddBytes(std::uint64_t count) { bytes += count; }

    // Logs now (once); the destructor then logs nothing.
    void Log()
    {
        if (logged)
            return;
        logged = true;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        LogInfo("time: %s took %.3f s, %.1f MiB", name, seconds, static_cast<double>(bytes) / (1024.0 * 1024.0));
    }

private:
    const char* name;
    std::chrono::steady_clock::time_point start;
    std::uint64_t bytes = 0;
    bool logged = false;
};
