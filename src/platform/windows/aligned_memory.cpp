/*
 * Aligned heap blocks: what AllocateAligned returns must go back through FreeAligned, not free.
 */
#include <malloc.h>

#include "platform/aligned_buffer.h"

void* AllocateAligned(std::size_t alignment, std::size_t bytes)
{
    return ::_aligned_malloc(bytes, alignment);
}

void FreeAligned(void* memory)
{
    ::_aligned_free(memory);
}
