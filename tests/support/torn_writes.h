// A device whose chosen write is torn within a sector, as cheap media and image files on a
// filling disk tear them: only a prefix of `bytes` bytes of the transfer reaches the medium,
// then the power goes (every later write is dropped); or the write is reported partly done
// when that part never was, and the rest of it lands (the run goes on). A tear of whole
// sectors reported short is the prefix kind with `reportShort`.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "device/volume_device.h"

enum class Tear {
    kPrefixThenCut,  // [0, bytes) of the new bytes land, then nothing more
    kRestLands,      // [0, bytes) keep their old bytes, the rest lands, and the run goes on
};

template <class Device>
class TornWrites : public Device {
public:
    template <class... Args>
    TornWrites(std::uint64_t tearAt_, Tear how_, std::size_t bytes_, bool reportShort_, Args&&... args)
        : Device(std::forward<Args>(args)...), tearAt(tearAt_), how(how_), bytes(bytes_), reportShort(reportShort_)
    {
    }

    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        ++writes;
        seen.push_back({sector, count});
        if (cut)
            return true;  // the write cache went with the power: reported done, never made
        if (writes != tearAt)
            return Device::WriteSectors(buffer, sector, count);
        const std::size_t size = static_cast<std::size_t>(count) * kSectorSize;
        std::vector<std::uint8_t> merged(size);
        if (!Device::ReadSectors(merged.data(), sector, count))
            return false;
        const auto* fresh = static_cast<const std::uint8_t*>(buffer);
        const std::size_t split = std::min(bytes, size);
        if (how == Tear::kPrefixThenCut)
            std::memcpy(merged.data(), fresh, split);
        else
            std::memcpy(merged.data() + split, fresh + split, size - split);
        const bool ok = Device::WriteSectors(merged.data(), sector, count);
        torn = {sector, count};
        cut = how == Tear::kPrefixThenCut;
        if (ok && reportShort) {
            this->SetLastError(EIO);
            return false;
        }
        return ok;
    }

    struct Written {
        std::uint64_t sector = 0, count = 0;
    };

    std::uint64_t tearAt;
    Tear how;
    std::size_t bytes;
    bool reportShort;
    std::uint64_t writes = 0;
    bool cut = false;
    Written torn;  // the write that was torn
    std::vector<Written> seen;  // every write asked for, in order
};
