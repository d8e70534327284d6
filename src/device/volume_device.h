// Raw access to one volume in 512-byte sectors, with the sector counting that drives the
// progress bar, and the lock / release / measure operations around a conversion.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "platform/uncached_read.h"
#include "platform/volume.h"

inline constexpr std::uint32_t kSectorSize = 512;

// Told of every write before the device makes it, with the bytes it was given: a device that
// reports a write done need not have kept it, so what a conversion writes is later read back
// from the medium by what its watcher was told.
class IWriteWatcher {
public:
    virtual void Writing(const void* buffer, std::uint64_t sector, std::uint64_t count) = 0;

protected:
    ~IWriteWatcher() = default;
};

// What the device's time went to, each kind measured on its own: reads through the cache,
// reads from the medium past it, writes, flushes.
enum class IoKind : std::uint8_t { kRead, kReadBack, kWrite, kFlush };
inline constexpr std::size_t kIoKindCount = 4;

// Which transfers drive the progress of a phase.
enum class CountMode {
    kReads,   // reads, each also raising the total: work whose size is not known ahead
    kWrites,  // writes, against a total planned ahead
};

class CVolumeDevice {
public:
    // A device that opens `path` itself with Open() and owns what it opened.
    explicit CVolumeDevice(std::string path, std::optional<VolumeRange> partition = std::nullopt);
    // A device on a handle someone else owns (the locked volume); never closes it.
    explicit CVolumeDevice(const VolumeHandle& borrowed);
    CVolumeDevice(const CVolumeDevice&) = delete;
    CVolumeDevice& operator=(const CVolumeDevice&) = delete;

    virtual ~CVolumeDevice();
    virtual bool ReadSectors(void* buffer, std::uint64_t sector, std::uint64_t count);
    virtual bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count);
    virtual std::uint64_t GetSectorCount();
    virtual bool Open();
    virtual bool Close();
    // Makes everything written so far durable on the device (fsync); a conversion calls it
    // before the writes that end the NTFS volume.
    virtual bool Flush();
    // Flush for after a long write: the fsync runs on a thread of its own while this one tells
    // `sink` every fifth of a second that it is still going (the fraction stays where it is: how
    // much the device still has to write is not known), then reports 1. A device that holds
    // gigabytes in its cache would otherwise sit in one silent fsync. The fsync alone reports a
    // failed write: flushing by ranges ahead of it took the error away on a loop device.
    bool FlushReporting(IProgressInfor* sink);
    // Reads what the medium holds, past every cache: the check of what a conversion wrote.
    // A device without an open volume (a double in memory) reads as ReadSectors does.
    virtual bool ReadBackSectors(void* buffer, std::uint64_t sector, std::uint64_t count);

    // The words for the system's error number of the last failed transfer or flush.
    std::string LastErrorText() const;

    const VolumeHandle& Handle() const { return handle; }

    // Sectors this device has read through the cache so far; any thread may ask.
    std::uint64_t SectorsRead() const { return sectorsRead.load(); }

    // Tells `watcher` (not owned; null: nobody) of every write from now on.
    void WatchWrites(IWriteWatcher* watcher_) { watcher = watcher_; }

    // The clock the progress bar measures a run by: seconds now (from any start), and the
    // seconds spent so far inside the device's reads, read-backs, writes or flushes; the rest
    // of a run's time went to work in memory. A double may keep a clock of its own.
    virtual double Now() const;
    virtual double IoSeconds(IoKind kind) const;

    // A phase whose reads (kReads: the total rises with them, for work of unknown size) or
    // writes (kWrites: against the planned total) drive `sink`; StopCounting ends it.
    void StartCounting(IProgressInfor* sink, std::int64_t total, CountMode mode);
    void StopCounting();
    // The sectors counted in the running phase, and the total they are measured against.
    std::int64_t CountedSectors() const { return counting.done; }
    std::int64_t CountingTotal() const { return counting.total; }

protected:
    // For test doubles that keep the volume elsewhere.
    CVolumeDevice() = default;
    // A double's transfer counts as the device's own would: call these at the start of its
    // ReadSectors / WriteSectors. They count only while a phase counts that direction.
    void CountRead(std::uint64_t count);
    void CountWrite(std::uint64_t count);
    // A double that keeps what it is given tells the watcher as the device would: call it at
    // the start of its WriteSectors.
    void WatchWrite(const void* buffer, std::uint64_t sector, std::uint64_t count);
    // A double that fails a transfer leaves the error behind as the device would.
    void SetLastError(int error) { lastError = error; }

private:
    struct Counting {
        IProgressInfor* sink = nullptr;  // not owned; null: nothing is counted
        CountMode mode = CountMode::kReads;
        std::int64_t total = 0;
        std::int64_t done = 0;
        std::int32_t sinceReport = 0;  // sectors since the sink last heard of it
    };

    void CountProgress(std::uint64_t count);
    bool Transfer(void* buffer, std::uint64_t sector, std::uint64_t count, bool write);

    // The system's error number of the last failed transfer or flush.
    int lastError = 0;
    VolumeHandle handle;
    // The volume the device opens by itself; non-empty also means the device owns `handle`.
    std::string path;
    std::optional<VolumeRange> partition;
    std::unique_ptr<UncachedReader> uncached;
    Counting counting;
    IWriteWatcher* watcher = nullptr;
    // Flushes may run on a thread of their own.
    std::array<std::atomic<std::int64_t>, kIoKindCount> ioNanoseconds {};
    std::atomic<std::uint64_t> sectorsRead {0};
};

// Asked once when the volume is busy; true to force it free and go on.
using LockQuestion = std::function<bool(const std::string& question)>;

inline constexpr const char* kLockQuestionText =
    "Some programs is running on the volume that need to be converted, \n"
    "The converting may affect these running program, would you like to continue?";

// Takes the volume for exclusive use (three attempts, forced unmounts in between); an
// invalid handle when it cannot be locked or the user declines.
VolumeHandle LockVolume(const std::string& path, const std::optional<VolumeRange>& partition,
                        const LockQuestion& ask, int retryDelayMs = 800);

// Why a volume was not taken.
enum class LockFailure {
    kNone,
    kInUse,       // another converter run holds it: nothing to ask, nothing to force
    kBusy,        // mounted or held by another program, and not forced free (or the user declined)
    kOpenFailed,  // it cannot be opened or measured at all; `error` says why
};

struct LockResult {
    VolumeHandle handle;
    LockFailure failure = LockFailure::kNone;
    int error = 0;  // errno of the last attempt
};

// LockVolume with the reason of a failure. The question is asked only when the volume is busy
// (mounted or held by another program), where forcing it free may help. `access` read-only
// opens it for reading alone, still exclusive against conversions.
LockResult TryLockVolume(const std::string& path, const std::optional<VolumeRange>& partition, VolumeAccess access,
                         const LockQuestion& ask, int retryDelayMs = 800);

// The volume for a look that writes nothing (a dry run): read-only, exclusive against
// conversions, one attempt, no question, nothing unmounted. Release it with ReleaseVolume.
LockResult OpenVolumeReadOnly(const std::string& path, const std::optional<VolumeRange>& partition);

// Flushes, drops stale caches and closes; harmless on an invalid handle.
void ReleaseVolume(VolumeHandle& handle);

// Length in 512-byte sectors, or all ones when it cannot be measured.
std::uint64_t GetVolumeSectors(const VolumeHandle& handle);

DiskGeometry GetVolumeGeometry(const VolumeHandle& handle);
