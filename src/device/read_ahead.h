// Warming the page cache ahead of reads whose places are known before they are made: the file
// data a relocation moves lies scattered over the volume, and read one piece at a time the disk
// waits for each piece while the last is written. A thread of its own asks the system to read
// the next stretches while this one works.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class CVolumeDevice;

// Sectors `count` from `sector` on, of 512 bytes.
struct SectorStretch {
    std::uint64_t sector = 0;
    std::uint64_t count = 0;
};

class ReadAhead {
public:
    // How far the hints may run ahead of what the device has read since they began: the
    // cache holds that much that nobody has asked for yet.
    static constexpr std::uint64_t kWindowBytes = std::uint64_t {32} << 20;

    // Starts hinting `stretches`, in their order. Only hints: every read still goes through
    // the device, and a hint that misses costs a read of the disk, nothing more. Nothing is
    // hinted for a device without an open volume (a double in memory).
    ReadAhead(const CVolumeDevice& device, std::vector<SectorStretch> stretches,
              std::uint64_t windowBytes = kWindowBytes);
    // Stops the hints and waits for the thread.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Bytes hinted so far.
    std::uint64_t HintedBytes() const { return hinted.load(); }

private:
    void Hint();

    const CVolumeDevice& device;
    std::vector<SectorStretch> stretches;
    std::uint64_t window;
    std::uint64_t readAtStart;
    std::atomic<bool> stop {false};
    std::atomic<std::uint64_t> hinted {0};
    std::thread thread;
};
