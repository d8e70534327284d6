// A volume device that keeps its sectors in memory, records every transfer, and fails the
// reads or writes a test chooses. Progress is counted as the real device counts it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "device/volume_device.h"

class RecordingDevice : public CVolumeDevice {
public:
    struct Transfer {
        std::uint64_t sector;
        std::uint64_t count;
        bool ok;
    };

    // `fill`: what the medium holds before anything is written.
    explicit RecordingDevice(std::uint64_t sectors, std::uint8_t fill = 0) : image(sectors * kSectorSize, fill) {}

    bool ReadSectors(void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        CountRead(count);
        bool ok = Inside(sector, count) && !(failRead && failRead(sector, count));
        if (ok)
            std::memcpy(buffer, image.data() + sector * kSectorSize, Bytes(count));
        reads.push_back({sector, count, ok});
        return ok;
    }

    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        CountWrite(count);
        WatchWrite(buffer, sector, count);
        bool ok = Inside(sector, count) && !(failWrite && failWrite(sector, count));
        if (ok)
            std::memcpy(image.data() + sector * kSectorSize, buffer, Bytes(count));
        writes.push_back({sector, count, ok});
        return ok;
    }

    bool Flush() override
    {
        ++flushes;
        return !failFlush;
    }
    std::uint64_t GetSectorCount() override { return image.size() / kSectorSize; }
    bool Open() override { return true; }
    bool Close() override { return true; }

    // Tests choose the error a failed transfer leaves behind.
    using CVolumeDevice::SetLastError;

    std::uint8_t* Sector(std::uint64_t sector) { return image.data() + sector * kSectorSize; }

    // Every sector a write reached, in order.
    std::set<std::uint64_t> WrittenSectors() const
    {
        std::set<std::uint64_t> sectors;
        for (const Transfer& w : writes) {
            for (std::uint64_t s = w.sector; w.ok && s < w.sector + w.count; ++s)
                sectors.insert(s);
        }
        return sectors;
    }

    std::vector<std::uint8_t> image;
    // Return true to make the transfer of (sector, count) fail; nothing is copied then.
    std::function<bool(std::uint64_t sector, std::uint64_t count)> failRead;
    std::function<bool(std::uint64_t sector, std::uint64_t count)> failWrite;
    bool failFlush = false;
    std::size_t flushes = 0;
    std::vector<Transfer> reads;
    std::vector<Transfer> writes;

private:
    // As on the real device, only the low 32 bits of a count are used.
    static std::uint64_t Bytes(std::uint64_t count) { return std::uint64_t {static_cast<std::uint32_t>(count)} * kSectorSize; }

    bool Inside(std::uint64_t sector, std::uint64_t count) const
    {
        std::uint64_t total = image.size() / kSectorSize;
        return sector <= total && Bytes(count) / kSectorSize <= total - sector;
    }
};
