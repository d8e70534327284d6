// A buffer aligned for O_DIRECT: the uncached reader reads straight into it instead of through
// its own bounce buffer and a copy. Filled by the reads only: never zeroed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// `bytes` bytes on an `alignment` boundary (a power of two), or null; freed by FreeAligned.
void* AllocateAligned(std::size_t alignment, std::size_t bytes);
void FreeAligned(void* memory);

class AlignedBuffer {
public:
    static constexpr std::size_t kAlignment = 4096;

    explicit AlignedBuffer(std::size_t bytes)
        : size(std::max<std::size_t>((bytes + kAlignment - 1) / kAlignment * kAlignment, kAlignment)),
          memory(static_cast<std::uint8_t*>(AllocateAligned(kAlignment, size)))
    {
        if (!memory)
            throw std::bad_alloc();
    }
    std::uint8_t* data() const { return memory.get(); }
    std::size_t Size() const { return size; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const { FreeAligned(p); }
    };
    std::size_t size;
    std::unique_ptr<std::uint8_t, Free> memory;
};
