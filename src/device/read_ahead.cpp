#include "device/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "device/volume_device.h"
#include "log/log.h"

namespace {

// One hint covers at most this much, so that the window is kept even inside a long stretch.
constexpr std::uint64_t kHintSectors = (std::uint64_t {4} << 20) / kSectorSize;

}  // namespace

ReadAhead::ReadAhead(const CVolumeDevice& device_, std::vector<SectorStretch> stretches_, std::uint64_t windowBytes)
    : device(device_), stretches(std::move(stretches_)), window(windowBytes), readAtStart(device_.SectorsRead())
{
    if (!device.Handle().IsOpen() || stretches.empty())
        return;
    try {
        thread = std::thread([this] { Hint(); });
    } catch (const std::system_error& e) {
        // No thread to spare: the reads go on as they would without hints.
        LogWarning("read-ahead: no thread (%s)", e.what());
    }
}

ReadAhead::~ReadAhead()
{
    stop = true;
    if (thread.joinable())
        thread.join();
}

void ReadAhead::Hint()
{
    const VolumeHandle& volume = device.Handle();
    const std::uint64_t volumeSectors = volume.length / kSectorSize;
    for (const SectorStretch& stretch : stretches) {
        // Never past the end of the volume: on a partition that would read its neighbour.
        if (stretch.sector >= volumeSectors)
            continue;
        const std::uint64_t end = stretch.sector + std::min(stretch.count, volumeSectors - stretch.sector);
        for (std::uint64_t sector = stretch.sector; sector < end;) {
            const std::uint64_t count = std::min(kHintSectors, end - sector);
            // Wait until the reads have caught up to within the window.
            while (!stop && hinted.load() > (device.SectorsRead() - readAtStart) * kSectorSize + window)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (stop)
                return;
            HintReadAhead(volume.fd, volume.offset + sector * kSectorSize, count * kSectorSize);
            hinted += count * kSectorSize;
            sector += count;
        }
    }
}
