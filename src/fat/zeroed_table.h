// The in-memory FAT: a vector whose memory comes zeroed from the system and is not written over
// again when the vector is sized. The FAT of a 2 TiB volume is a quarter gigabyte of which a
// conversion with few files touches little; filling it with zeros first would fault in every
// page and cost a pass over all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "platform/zeroed_memory.h"

template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        if (void* p = AllocateZeroed(n * sizeof(T)))
            return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, std::size_t n) noexcept { FreeZeroed(p, n * sizeof(T)); }

    // Value-initialising construction (resize, the size constructor) leaves the zeros calloc
    // gave; any other construction is the ordinary one.
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Sized with FatTable(n) or resize(n), every entry is 0 (free).
using FatTable = std::vector<std::uint32_t, ZeroedAllocator<std::uint32_t>>;
// A cluster bitmap of the same kind: ZeroedBytes(n) is n zero bytes.
using ZeroedBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;
