// Reading what the medium holds rather than what the page cache remembers: after a
// conversion, the read-back must see a write that the device (or the file behind a loop
// device) dropped, even though the cache still holds the bytes we gave it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/volume.h"

class UncachedReader {
public:
    // Reads the volume behind `volume` (its path, offset and length). Nothing is opened until
    // the first read.
    explicit UncachedReader(const VolumeHandle& volume);
    ~UncachedReader();
    UncachedReader(const UncachedReader&) = delete;
    UncachedReader& operator=(const UncachedReader&) = delete;

    // `count` bytes at byte `offset` of the volume (both multiples of 512). False with errno
    // set when the medium cannot be read.
    bool Read(void* buffer, std::size_t count, std::uint64_t offset);

    // The volume was written to since the last read: without O_DIRECT, the next read writes
    // back and drops the cache again, or it would read what was just written from memory.
    void Written() { dropped = false; }

private:
    bool OpenDirect();
    bool ReadDirect(void* buffer, std::size_t count, std::uint64_t at);
    bool ReadAfterDrop(void* buffer, std::size_t count, std::uint64_t at);

    VolumeHandle volume;
    int directFd = -1;
    bool tried = false;
    bool direct = false;
    bool dropped = false;
    bool bounceOnly = false;
    std::size_t sectorBytes = 512;  // the unit of the unbuffered reads where the system asks for one
    struct FreeAligned {
        void operator()(void* p) const;
    };
    std::unique_ptr<unsigned char, FreeAligned> bounce;
    std::size_t bounceBytes = 0;
};
