/*
 * Allocates aligned memory with aligned_alloc, whose blocks plain free can release.
 */
#include <cstdlib>

#include "platform/aligned_buffer.h"

void* AllocateAligned(std::size_t alignment, std::size_t bytes)
{
    return std::aligned_alloc(alignment, bytes);
}

void FreeAligned(void* memory)
{
    std::free(memory);
}
