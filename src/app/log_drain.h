// The supervisor's side of the shared log block: after every wake-up the worker's lines move
// from the block into "log.log", which is created afresh (emptied) by the first drain of a
// supervisor run that has text to write.
#pragma once

#include <memory>
#include <string>

#include "log/shared_log_block.h"

class LogDrain {
public:
    // `block` may be null or unmapped (the block could not be made): every drain is then
    // skipped.
    LogDrain(std::unique_ptr<SharedLogBlock> block, std::string logPath);
    LogDrain(const LogDrain&) = delete;
    LogDrain& operator=(const LogDrain&) = delete;
    ~LogDrain();

    // Moves the text now in the block to the log file. A block whose mutex is not obtained
    // within 1000 ms keeps its text for the next drain.
    void Drain();

private:
    bool OpenLog();

    std::unique_ptr<SharedLogBlock> block;
    std::string logPath;
    int fd = -1;
    // Text taken out of the block while the log file could not be opened; it goes out first
    // at the next drain that can write. Bounded like the block itself.
    std::string pending;
};
