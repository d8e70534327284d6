/*
 * Forwards each line to a SharedLogBlock in Open mode, which does the locking and bounds checks.
 */
#include "log/mapping_log.h"

CFMappingLog::CFMappingLog(std::string blockName, std::string mutexName)
    : block(SharedLogBlock::Mode::Open, std::move(blockName), std::move(mutexName))
{
}

bool CFMappingLog::Write(const void* bytes, std::size_t count)
{
    return block.Append(bytes, count);
}
