// The supervisor's side of the shared log block: after every wake-up the worker's lines move
// from the block into "log.log", which each supervisor run begins afresh when it starts. The
// logs of the runs before are kept beside it (log.1.log the last, up to log.4.log), so that a
// failed run's log outlives a restart and a crash report holds the crashed run's own log.
#pragma once

#include <memory>
#include <string>

#include "log/shared_log_block.h"

class LogDrain {
public:
    static constexpr int kKeptLogs = 4;  // earlier runs' logs beside the current one

    // `block` may be null or unmapped (the block could not be made): every drain is then
    // skipped. With a `logPath` the earlier logs move up one place and the run's log begins.
    LogDrain(std::unique_ptr<SharedLogBlock> block, std::string logPath);
    LogDrain(const LogDrain&) = delete;
    LogDrain& operator=(const LogDrain&) = delete;
    ~LogDrain();

    // Moves the text now in the block to the log file. A block whose mutex is not obtained
    // within 1000 ms keeps its text for the next drain.
    void Drain();

private:
    bool OpenLog();
    void KeepEarlierLogs() const;

    std::unique_ptr<SharedLogBlock> block;
    std::string logPath;
    int fd = -1;
    // Text taken out of the block while the log file could not be opened; it goes out first
    // at the next drain that can write. Bounded like the block itself.
    std::string pending;
};
