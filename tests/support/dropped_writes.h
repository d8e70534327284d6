// A device that reports chosen writes done without keeping them, as a stick whose controller
// drops writes past its real size does: the device is handed the bytes (and tells its watcher
// of them) like any other write, then the medium gets its old bytes back underneath, out of
// the device's sight. Dropped whole, or short: the first half of the sectors lost, as when
// pwrite reports part of a write done that never happened and the rest is written after it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/recording_device.h"

enum class Drop { kWhole, kFirstHalf };

template <class Device>
class DroppingWrites : public Device {
public:
    template <class... Args>
    DroppingWrites(std::set<std::uint64_t> dropped_, Drop how_, Args&&... args)
        : Device(std::forward<Args>(args)...), dropped(std::move(dropped_)), how(how_)
    {
    }

    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        ++writes;
        seen.push_back({sector, count});
        if (!dropped.count(writes))
            return Device::WriteSectors(buffer, sector, count);
        const std::size_t bytes = static_cast<std::size_t>(count) * kSectorSize;
        // A device writes whole sectors: a write cut short loses the first half of its sectors
        // (a one-sector write loses that sector), never part of one.
        const std::size_t lost = how == Drop::kWhole || count < 2 ? bytes : static_cast<std::size_t>(count / 2) * kSectorSize;
        std::vector<std::uint8_t> old(lost);
        if (!Medium(old.data(), lost, sector, false))
            return false;
        const bool ok = Device::WriteSectors(buffer, sector, count);
        if (ok && Medium(old.data(), lost, sector, true))
            ++droppedDone;
        return ok;
    }

    struct Seen {
        std::uint64_t sector, count;
    };

    std::set<std::uint64_t> dropped;
    Drop how;
    std::uint64_t writes = 0;
    std::vector<Seen> seen;  // every write asked for, in order
    std::uint64_t droppedDone = 0;  // writes that were dropped as asked

private:
    // The medium itself, behind the device's back.
    bool Medium(std::uint8_t* bytes, std::size_t size, std::uint64_t sector, bool write)
    {
        if constexpr (std::is_base_of_v<RecordingDevice, Device>) {
            if (sector > this->image.size() / kSectorSize || size > this->image.size() - sector * kSectorSize)
                return false;
            std::uint8_t* at = this->Sector(sector);
            write ? std::memcpy(at, bytes, size) : std::memcpy(bytes, at, size);
            return true;
        } else {
            const auto at = static_cast<off_t>(this->Handle().offset + sector * kSectorSize);
            const ssize_t n = write ? ::pwrite(this->Handle().fd, bytes, size, at) : ::pread(this->Handle().fd, bytes, size, at);
            return n == static_cast<ssize_t>(size);
        }
    }
};
