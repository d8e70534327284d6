// Raw access to a volume: a block device (on Windows a drive `X:` or a disk
// `\\.\PhysicalDriveN`) or an image file, optionally one partition of a whole-disk image or
// disk. The descriptors are the C runtime's on both systems; errors come as errno values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where the volume lies inside its file or device, in bytes.
struct VolumeRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// An open volume. The descriptor addresses the whole file or device; the volume is the
// `length` bytes that start at `offset`.
struct VolumeHandle {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool blockDevice = false;
    std::string path;
    // Holds the lock on where the volume really lies (volume_place.h); -1 when none is held.
    int lockFd = -1;

    bool IsOpen() const { return fd >= 0; }
};

struct DiskGeometry {
    std::uint32_t heads = 255;
    std::uint32_t sectorsPerTrack = 63;
};

// How a volume is opened: for a conversion, or only to read it (a dry run).
enum class VolumeAccess { kReadWrite, kReadOnly };

// Opens the volume, image or disk at `path` without any lock (others may have it open too).
// -1 with errno set on failure.
int OpenVolumeFile(const std::string& path, VolumeAccess access);

// Writes back what the system holds for the descriptor (fsync, FlushFileBuffers); false with
// errno set when the medium refuses it.
bool FlushVolume(int fd);

// Tells the system that `length` bytes at `offset` will be read soon; a hint only.
void HintReadAhead(int fd, std::uint64_t offset, std::uint64_t length);

// For a partition of a disk: the disk's path and the partition's first 512-byte sector.
// False for anything else (an image file, a whole disk).
bool PartitionOfDisk(const std::string& path, std::string* disk, std::uint64_t* start);

// Whether the descriptor addresses a device rather than a regular file.
bool IsDeviceDescriptor(int fd);

// The system's own names of the calls that move a volume's bytes, as the log names them, and
// its own code for the last failure of one of them on this thread (errno here, GetLastError's
// code on Windows: "ReadFile last error 23").
struct VolumeCallNames {
    const char* read;
    const char* write;
    const char* flush;
};
extern const VolumeCallNames kVolumeCalls;
int LastVolumeCallError();

// Size of a block device (BLKGETSIZE64) or a regular file; nullopt with errno set on failure.
std::optional<std::uint64_t> FileOrDeviceLength(int fd);

// HDIO_GETGEO where the device answers; the conventional 255 x 63 elsewhere.
DiskGeometry QueryGeometry(int fd);

// pread/pwrite of the whole count, retrying short transfers and EINTR. False with errno
// set on failure (ENXIO for a transfer that meets the end of the file early, EIO for one that
// reports more bytes than asked). A short write is carried on from where it was reported to end:
// a device that reports bytes written that it never kept is only found by reading back.
bool ReadFully(int fd, void* buffer, std::size_t count, std::uint64_t offset);
bool WriteFully(int fd, const void* buffer, std::size_t count, std::uint64_t offset);

// What a path names, links followed.
enum class PathKind { kBlockDevice, kRegularFile, kDirectory, kCharacterDevice, kOther };

// nullopt with errno set when `path` cannot be looked at (missing, no search permission).
std::optional<PathKind> KindOfPath(const std::string& path);

// 0 when the block device or image file at `path` may be written; otherwise why not: EACCES
// (permissions), EPERM (an immutable file), EROFS (a read-only mount or a read-only device).
int WriteAccessError(const std::string& path);


// Every converter run holds a flock on its volume for as long as it runs, block device or
// image file alike: exclusive to write, shared to read. Taking it never waits. -1 with errno
// EWOULDBLOCK when another run holds it, or the open's own error.
int TakeConverterLock(const std::string& path, VolumeAccess access);

// Opens a volume for exclusive use: the converter lock, and for a block device also O_EXCL
// (the kernel refuses it while mounted or held); an image file is refused as well while a
// FUSE mount or a mounted loop device uses it. -1 with errno set on failure: EWOULDBLOCK when
// another converter run holds the volume (nothing to force free), EBUSY when it is mounted or
// some other program holds it, otherwise the open's own error (EACCES, EROFS, ENOENT...).
int OpenExclusive(const std::string& path, bool* isBlockDevice, VolumeAccess access = VolumeAccess::kReadWrite);

// Mount points (from /proc/self/mountinfo) of the device or image at `path`, including those
// of loop devices backed by an image file.
std::vector<std::string> MountPointsOf(const std::string& path);

// Starts `umount` on every mount point of the volume; does not wait for it.
void StartForcedUnmount(const std::string& path);

// fsync and, for a block device, drop its buffer cache so the next mount reads afresh.
void FlushAndDropCaches(int fd, bool blockDevice);
