#include "platform/zeroed_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t kHugePage = std::size_t {2} << 20;

std::size_t Rounded(std::size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* AllocateZeroed(std::size_t bytes)
{
    if (bytes < kHugePage)
        return std::calloc(bytes == 0 ? 1 : bytes, 1);
    const std::size_t size = Rounded(bytes);
    if (size < bytes)
        return nullptr;  // overflow
    // Map a huge page more than needed and cut the ends off, so the block starts on a huge
    // page boundary.
    void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
    if (start > base)
        ::munmap(mapped, start - base);
    if (start + size < base + size + kHugePage)
        ::munmap(reinterpret_cast<void*>(start + size), base + size + kHugePage - (start + size));
    auto* memory = reinterpret_cast<void*>(start);
    ::madvise(memory, size, MADV_HUGEPAGE);  // a hint; without it the pages are ordinary ones
    return memory;
}

void FreeZeroed(void* memory, std::size_t bytes)
{
    if (!memory)
        return;
    if (bytes < kHugePage)
        std::free(memory);
    else
        ::munmap(memory, Rounded(bytes));
}
