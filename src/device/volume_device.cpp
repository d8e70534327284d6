/*
 * Reads and writes one volume in sectors counted from its own start, and takes or gives up that
 * volume for exclusive use. TryLockVolume yields a handle holding the descriptor, offset and
 * length; a CVolumeDevice borrows such a handle, or opens its own by path. Reads and writes meet
 * in Transfer, which checks the range, adds the offset, times the call and keeps the error number.
 * Counting and the write watcher run before it. Read-backs take a separate path through a reader
 * kept beside the handle, which Transfer tells of writes. ReleaseVolume comes last, once no device
 * uses the handle.
 */
#include "device/volume_device.h"

#include "core/failure.h"

#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <future>
#include <cstring>
#include <thread>

#include "platform/unique_fd.h"
#include "platform/volume_place.h"
#include "log/log.h"

namespace {

// On false the handle's range is untouched and fd is still open: closing it is left to the caller,
// as both callers do.
bool OpenRange(VolumeHandle& handle, int fd, const std::optional<VolumeRange>& partition)
{
    auto size = FileOrDeviceLength(fd);
    if (!size)
        return false;
    handle.fd = fd;
    handle.offset = 0;
    handle.length = *size;
    if (partition) {
        // A partition that leaves its disk is cut at the disk's end.
        handle.offset = partition->offset;
        // For a disk of 1000 bytes, a partition at 800 with length 400 gets min(400, 200) = 200.
        // One starting at 1200 gets 0; testing that first keeps the subtraction from wrapping.
        handle.length = partition->offset >= *size ? 0 : std::min(partition->length, *size - partition->offset);
    }
    return true;
}

}  // namespace

CVolumeDevice::CVolumeDevice(std::string path_, std::optional<VolumeRange> partition_)
    : path(std::move(path_)), partition(partition_)
{
}

CVolumeDevice::CVolumeDevice(const VolumeHandle& borrowed) : handle(borrowed) {}

// A non-empty path marks the descriptor as the device's own; a borrowed handle leaves path empty
// and stays open. In a destructor this runs CVolumeDevice::Close, not an override in a derived
// class.
CVolumeDevice::~CVolumeDevice()
{
    if (!path.empty())
        Close();
}

bool CVolumeDevice::Open()
{
    if (path.empty())
        return false;
    if (handle.IsOpen())
        Close();
    int fd = OpenVolumeFile(path, VolumeAccess::kReadWrite);
    if (fd < 0)
        return false;
    handle.path = path;
    if (!OpenRange(handle, fd, partition)) {
        ::close(fd);
        // The path was already filled in, so the whole handle is reset rather than just its
        // descriptor.
        handle = VolumeHandle {};
        return false;
    }
    return true;
}

bool CVolumeDevice::Close()
{
    if (handle.IsOpen())
        ::close(handle.fd);
    handle.fd = -1;
    // The reader was built from the handle just closed; the next read-back after a new Open builds
    // a fresh one.
    uncached.reset();
    return true;
}

namespace {

std::int64_t NowNanoseconds()
{
    // A steady clock does not jump when the system time is set, so differences between two calls
    // cannot be negative.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Adds the time of one transfer or flush to the device's total.
class IoTimer {
public:
    explicit IoTimer(std::atomic<std::int64_t>& total_) : total(total_), start(NowNanoseconds()) {}
    IoTimer(const IoTimer&) = delete;
    IoTimer& operator=(const IoTimer&) = delete;
    // Adding in the destructor counts failed calls as well as successful ones, whichever way the
    // scope is left.
    ~IoTimer() { total += NowNanoseconds() - start; }

private:
    std::atomic<std::int64_t>& total;
    std::int64_t start;
};

}  // namespace

double CVolumeDevice::Now() const
{
    return static_cast<double>(NowNanoseconds()) / 1e9;
}

double CVolumeDevice::IoSeconds(IoKind kind) const
{
    return static_cast<double>(ioNanoseconds[static_cast<std::size_t>(kind)].load()) / 1e9;
}

bool CVolumeDevice::Flush()
{
    if (!handle.IsOpen())
        return false;
    IoTimer timer(ioNanoseconds[static_cast<std::size_t>(IoKind::kFlush)]);
    if (FlushVolume(handle.fd))
        return true;
    // errno is saved before logging, which may itself change it.
    lastError = errno;
    LogWarning("%s last error %d", kVolumeCalls.flush, LastVolumeCallError());
    return false;
}

bool CVolumeDevice::FlushReporting(IProgressInfor* sink)
{
    if (!sink)
        return Flush();
    // The sink is called from the calling thread alone; the other thread only runs Flush, which is
    // virtual, so a double's own flush is used.
    std::future<bool> flushed = std::async(std::launch::async, [this] { return Flush(); });
    while (flushed.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
        sink->SetFraction(0.0f);
    // get() also rethrows here whatever Flush threw on its thread. After a failed flush the sink
    // never hears 1.
    const bool ok = flushed.get();
    if (ok)
        sink->SetFraction(1.0f);
    return ok;
}

bool CVolumeDevice::ReadBackSectors(void* buffer, std::uint64_t sector, std::uint64_t count)
{
    if (!handle.IsOpen())
        return ReadSectors(buffer, sector, count);
    if (!uncached)
        uncached = std::make_unique<UncachedReader>(handle);
    IoTimer timer(ioNanoseconds[static_cast<std::size_t>(IoKind::kReadBack)]);
    const std::uint64_t limit = handle.length / kSectorSize;
    // Comparing count with what is left avoids a sum that could overflow. With a limit of 1000,
    // sector 990 and count 20 fail because 20 > 10.
    if (sector > limit || count > limit - sector) {
        lastError = ENXIO;
        return false;
    }
    // The position is relative to the volume, without the offset Transfer adds, since the reader
    // was given the whole handle.
    if (uncached->Read(buffer, static_cast<std::size_t>(count * kSectorSize), sector * kSectorSize))
        return true;
    lastError = errno;
    LogWarning("%s last error %d", kVolumeCalls.read, LastVolumeCallError());
    return false;
}

std::string CVolumeDevice::LastErrorText() const
{
    // Zero means no failure was recorded. A later success does not clear an earlier error, so ask
    // right after a call fails.
    return lastError ? std::strerror(lastError) : "unknown error";
}

std::uint64_t CVolumeDevice::GetSectorCount()
{
    if (!handle.IsOpen()) {
        LogError("ioctl BLKGETSIZE64 fail, error %d", EBADF);
        ThrowFailure("IOCTL_DISK_GET_LENGTH_INFO error.");
    }
    return handle.length / kSectorSize;
}

void CVolumeDevice::StartCounting(IProgressInfor* sink, std::int64_t total, CountMode mode)
{
    counting = Counting {sink, mode, total, 0, 0};
}

void CVolumeDevice::StopCounting()
{
    counting = Counting {};
}

void CVolumeDevice::CountRead(std::uint64_t count)
{
    if (counting.sink && counting.mode == CountMode::kReads)
        CountProgress(count);
}

void CVolumeDevice::CountWrite(std::uint64_t count)
{
    if (counting.sink && counting.mode == CountMode::kWrites)
        CountProgress(count);
}

void CVolumeDevice::WatchWrite(const void* buffer, std::uint64_t sector, std::uint64_t count)
{
    // Only the low 32 bits of a count take part in a transfer: the watcher hears of those.
    if (watcher)
        watcher->Writing(buffer, sector, static_cast<std::uint32_t>(count));
}

void CVolumeDevice::CountProgress(std::uint64_t count)
{
    // With kWrites and a total of 1000 the threshold is 10: writes of 4 sectors bring this to 4,
    // 8, then 12, which reports 0.012 and starts again from 0. A total below 100 gives threshold
    // 0, so each transfer reports.
    counting.sinceReport += static_cast<std::int32_t>(static_cast<std::uint32_t>(count));
    counting.done += static_cast<std::int64_t>(count);
    std::int64_t threshold = counting.total / 100;
    if (static_cast<std::int64_t>(counting.sinceReport) >= threshold) {
        counting.sinceReport = 0;
        counting.sink->SetFraction(
            static_cast<float>(static_cast<double>(counting.done) / static_cast<double>(counting.total)));
    }
    // Work of unknown size: every read also moves the end away, so the bar slows down
    // instead of running full before the work is done.
    if (counting.mode == CountMode::kReads)
        counting.total += static_cast<std::int64_t>(count);
}

bool CVolumeDevice::ReadSectors(void* buffer, std::uint64_t sector, std::uint64_t count)
{
    // Counted before the transfer, so a read that then fails has still moved the progress.
    CountRead(count);
    return Transfer(buffer, sector, count, false);
}

bool CVolumeDevice::WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count)
{
    CountWrite(count);
    WatchWrite(buffer, sector, count);
    // The cast only lets both directions share Transfer; with write set, the buffer goes to
    // WriteFully.
    return Transfer(const_cast<void*>(buffer), sector, count, true);
}

bool CVolumeDevice::Transfer(void* buffer, std::uint64_t sector, std::uint64_t count, bool write)
{
    if (!handle.IsOpen()) {
        lastError = EBADF;
        return false;
    }
    // Only the low 32 bits of the count take part in the transfer.
    std::uint64_t bytes = static_cast<std::uint64_t>(static_cast<std::uint32_t>(count)) * kSectorSize;
    std::uint64_t limit = handle.length / kSectorSize;
    bool ok;
    if (sector > limit || bytes / kSectorSize > limit - sector) {
        // Never past the end of the volume: on a partition that would touch its neighbour.
        errno = ENXIO;
        ok = false;
    } else {
        std::uint64_t at = handle.offset + sector * kSectorSize;
        IoTimer timer(ioNanoseconds[static_cast<std::size_t>(write ? IoKind::kWrite : IoKind::kRead)]);
        ok = write ? WriteFully(handle.fd, buffer, bytes, at) : ReadFully(handle.fd, buffer, bytes, at);
        // A failed read counts too. ReadAhead measures its window against this number, so its
        // hints keep moving past a bad stretch.
        if (!write)
            sectorsRead += bytes / kSectorSize;
    }
    // Told even when the write failed, since part of it may have reached the device.
    if (write && uncached)
        uncached->Written();
    if (!ok) {
        lastError = errno;
        LogWarning("%s last error %d", write ? kVolumeCalls.write : kVolumeCalls.read, LastVolumeCallError());
    }
    return ok;
}

VolumeHandle LockVolume(const std::string& path, const std::optional<VolumeRange>& partition,
                        const LockQuestion& ask, int retryDelayMs)
{
    return TryLockVolume(path, partition, VolumeAccess::kReadWrite, ask, retryDelayMs).handle;
}

LockResult TryLockVolume(const std::string& path, const std::optional<VolumeRange>& partition, VolumeAccess access,
                         const LockQuestion& ask, int retryDelayMs)
{
    LockResult result;
    // Where the volume really lies, whatever path named it: another run on the same bytes
    // through another loop device, its image, or the disk of a partition is a conversion in
    // progress, not a program to force off the volume.
    UniqueFd placeLock(TakeVolumePlaceLock(path, partition, access));
    // Only EWOULDBLOCK ends the call here; after any other error the loop below still tries, and
    // OpenExclusive decides.
    if (!placeLock.IsOpen() && errno == EWOULDBLOCK) {
        result.error = EWOULDBLOCK;
        result.failure = LockFailure::kInUse;
        return result;
    }
    bool asked = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool blockDevice = false;
        int fd = OpenExclusive(path, &blockDevice, access);
        if (fd >= 0) {
            VolumeHandle handle;
            handle.path = path;
            handle.blockDevice = blockDevice;
            if (OpenRange(handle, fd, partition)) {
                // The place lock now belongs to the handle and lives until ReleaseVolume closes
                // it. On the other returns it stays with placeLock.
                handle.lockFd = placeLock.Release();
                result.handle = handle;
                result.failure = LockFailure::kNone;
                return result;
            }
            result.error = errno;
            ::close(fd);
            result.failure = LockFailure::kOpenFailed;
            return result;
        }
        result.error = errno;
        // Only a volume that is mounted or held is worth the question and a forced unmount;
        // another converter run is not stopped that way, and a missing or read-only volume
        // stays so however often it is tried.
        if (result.error == EWOULDBLOCK) {
            result.failure = LockFailure::kInUse;
            return result;
        }
        if (result.error != EBUSY) {
            result.failure = LockFailure::kOpenFailed;
            return result;
        }
        result.failure = LockFailure::kBusy;
        if (!asked) {
            asked = true;
            // An empty question counts as a no, which is how OpenVolumeReadOnly gets one attempt
            // and no unmount. The result keeps kBusy and EBUSY.
            if (!ask || !ask(kLockQuestionText))
                break;
        }
        StartForcedUnmount(path);
        // Gives the unmount time to take effect before the next attempt. At 800 ms, three busy
        // attempts wait 2400 ms in all.
        std::this_thread::sleep_for(std::chrono::milliseconds(retryDelayMs));
    }
    return result;
}

LockResult OpenVolumeReadOnly(const std::string& path, const std::optional<VolumeRange>& partition)
{
    return TryLockVolume(path, partition, VolumeAccess::kReadOnly, nullptr);
}

void ReleaseVolume(VolumeHandle& handle)
{
    if (!handle.IsOpen())
        return;
    FlushAndDropCaches(handle.fd, handle.blockDevice);
    ::close(handle.fd);
    // With -1 stored, a second call returns at once. Copies of the handle, such as a borrowing
    // device's, still hold the old number and must not be used any more.
    handle.fd = -1;
    // Let go of the place only once everything is on the medium.
    if (handle.lockFd >= 0)
        ::close(handle.lockFd);
    handle.lockFd = -1;
}

std::uint64_t GetVolumeSectors(const VolumeHandle& handle)
{
    // All ones is also the largest possible count, so test for it before comparing sizes.
    if (!handle.IsOpen())
        return ~std::uint64_t {0};
    return handle.length / kSectorSize;
}

DiskGeometry GetVolumeGeometry(const VolumeHandle& handle)
{
    return handle.IsOpen() ? QueryGeometry(handle.fd) : DiskGeometry {};
}
