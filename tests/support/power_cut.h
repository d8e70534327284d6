// A device that "loses power" at a chosen write: that write and every later one are dropped
// without a word, as a write cache that goes with the power. The first flush marks where the
// commit begins.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

template <class Device>
class PowerCut : public Device {
public:
    template <class... Args>
    explicit PowerCut(std::uint64_t cutAt, Args&&... args) : Device(std::forward<Args>(args)...), cutAt(cutAt)
    {
    }

    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        if (++writeCount >= cutAt)
            return true;
        return Device::WriteSectors(buffer, sector, count);
    }
    bool Flush() override
    {
        if (!commitStart)
            commitStart = writeCount;
        return Device::Flush();
    }

    std::uint64_t cutAt;
    std::uint64_t writeCount = 0;
    std::optional<std::uint64_t> commitStart;
};
