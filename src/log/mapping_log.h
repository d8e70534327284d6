// The shared-memory sink of the worker process: lines are appended to the block that the
// supervisor drains into "log.log".
#pragma once

#include <memory>

#include "log/log.h"
#include "log/shared_log_block.h"

class CFMappingLog : public ILog {
public:
    // Attaches to the existing block (never creates it); without a supervisor there is no
    // block and every line is dropped.
    explicit CFMappingLog(std::string blockName = kLogBlockName, std::string mutexName = kLogMutexName);

    bool Open(const std::u16string&) override { return true; }
    bool Open(const char*) override { return true; }
    bool Write(const void* bytes, std::size_t count) override;

private:
    SharedLogBlock block;
};
