#include "platform/zeroed_memory.h"

#include <windows.h>

#include <cstdlib>

namespace {

// Below this the heap serves; above it whole pages come zeroed from VirtualAlloc and are only
// backed by memory where the run touches them.
constexpr std::size_t kLargeBlock = std::size_t {2} << 20;

}  // namespace

void* AllocateZeroed(std::size_t bytes)
{
    if (bytes < kLargeBlock)
        return std::calloc(bytes == 0 ? 1 : bytes, 1);
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeZeroed(void* memory, std::size_t bytes)
{
    if (!memory)
        return;
    if (bytes < kLargeBlock)
        std::free(memory);
    else
        ::VirtualFree(memory, 0, MEM_RELEASE);
}
