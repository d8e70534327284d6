#include "log/shared_log_block.h"

// The supervisor and its worker are the wizard's, which is not built for Windows yet: no block
// is ever mapped, so a worker's lines are dropped as they are without a supervisor.

struct SharedLogBlock::MutexShared {};

SharedLogBlock::SharedLogBlock(Mode mode, std::string blockName_, std::string mutexName_)
    : blockName(std::move(blockName_)), mutexName(std::move(mutexName_)), created(mode == Mode::Create)
{
}

SharedLogBlock::~SharedLogBlock() = default;

bool SharedLogBlock::Append(const void*, std::size_t)
{
    return false;
}

std::optional<std::string> SharedLogBlock::Drain()
{
    return std::nullopt;
}

void SharedLogBlock::Unlink() {}

bool SharedLogBlock::LockForTesting()
{
    return false;
}

bool SharedLogBlock::Lock()
{
    return false;
}

void SharedLogBlock::Unlock() {}

std::uint32_t SharedLogBlock::Used() const
{
    return 0;
}

void SharedLogBlock::SetUsed(std::uint32_t) {}
