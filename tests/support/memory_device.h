// A volume device over bytes in memory, for tests and the fuzz target. Reads past the end
// fail like a short device; chosen sectors can be made to fail.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "device/volume_device.h"

class CMemoryDevice : public CVolumeDevice {
public:
    explicit CMemoryDevice(std::vector<unsigned char> bytes = {}) : image(std::move(bytes)) {}

    bool ReadSectors(void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        ++reads;
        if (count > image.size() / kSectorSize || sector > image.size() / kSectorSize - count)
            return false;
        for (std::uint64_t s = sector; s < sector + count; ++s) {
            if (failing.count(s))
                return false;
        }
        std::memcpy(buffer, image.data() + sector * kSectorSize, count * kSectorSize);
        return true;
    }
    bool WriteSectors(const void*, std::uint64_t, std::uint64_t) override { return false; }
    bool Flush() override { return true; }
    std::uint64_t GetSectorCount() override { return image.size() / kSectorSize; }
    bool Open() override { return true; }
    bool Close() override { return true; }

    std::vector<unsigned char> image;
    std::set<std::uint64_t> failing;
    std::uint64_t reads = 0;
};
