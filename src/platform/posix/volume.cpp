#include "platform/volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/unique_fd.h"

extern char** environ;

namespace fs = std::filesystem;

const VolumeCallNames kVolumeCalls {"pread", "pwrite", "fsync"};

int LastVolumeCallError()
{
    return errno;
}

int OpenVolumeFile(const std::string& path, VolumeAccess access)
{
    return ::open(path.c_str(), (access == VolumeAccess::kReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
}

bool FlushVolume(int fd)
{
    return ::fsync(fd) == 0;
}

void HintReadAhead(int fd, std::uint64_t offset, std::uint64_t length)
{
    ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

bool IsDeviceDescriptor(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
}

// For a partition block device: its parent disk and its first sector, from sysfs.
bool PartitionOfDisk(const std::string& path, std::string* disk, std::uint64_t* start)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    std::error_code ec;
    fs::path sys = fs::canonical("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                 std::to_string(minor(st.st_rdev)), ec);
    if (ec || !fs::exists(sys / "partition"))
        return false;
    std::ifstream in(sys / "start");
    if (!(in >> *start))
        return false;
    *disk = "/dev/" + sys.parent_path().filename().string();
    return true;
}

std::optional<std::uint64_t> FileOrDeviceLength(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0)
            return std::nullopt;
        return bytes;
    }
    if (S_ISREG(st.st_mode))
        return static_cast<std::uint64_t>(st.st_size);
    errno = ENOTBLK;
    return std::nullopt;
}

DiskGeometry QueryGeometry(int fd)
{
    DiskGeometry geometry;
    hd_geometry geo {};
    if (::ioctl(fd, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
        geometry.heads = geo.heads;
        geometry.sectorsPerTrack = geo.sectors;
    }
    return geometry;
}

bool ReadFully(int fd, void* buffer, std::size_t count, std::uint64_t offset)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        if (offset > static_cast<std::uint64_t>(LLONG_MAX)) {
            errno = EINVAL;
            return false;
        }
        ssize_t n = ::pread(fd, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENXIO;
            return false;
        }
        // More than was asked for is no answer a device can give: trust none of it.
        if (static_cast<std::size_t>(n) > count) {
            errno = EIO;
            return false;
        }
        p += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool WriteFully(int fd, const void* buffer, std::size_t count, std::uint64_t offset)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        if (offset > static_cast<std::uint64_t>(LLONG_MAX)) {
            errno = EINVAL;
            return false;
        }
        ssize_t n = ::pwrite(fd, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        // More than was asked for is no answer a device can give: trust none of it.
        if (static_cast<std::size_t>(n) > count) {
            errno = EIO;
            return false;
        }
        p += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

namespace {

std::string Canonical(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

// Loop devices whose backing file is `file` (canonical path), as /dev/loopN.
std::vector<std::string> LoopDevicesBackedBy(const std::string& file)
{
    std::vector<std::string> loops;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/block", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("loop", 0) != 0)
            continue;
        std::ifstream in(entry.path() / "loop" / "backing_file");
        std::string backing;
        if (std::getline(in, backing) && backing == file)
            loops.push_back("/dev/" + name);
    }
    return loops;
}

// The "\040"-style escapes of mountinfo fields.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto octal = [&](std::size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            out += static_cast<char>(v);
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct MountEntry {
    dev_t device = 0;
    std::string mountPoint;
    std::string source;
};

std::vector<MountEntry> ReadMountInfo()
{
    std::vector<MountEntry> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, majmin, root, point, field;
        fields >> id >> parent >> majmin >> root >> point;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        MountEntry m;
        unsigned major = 0, minor = 0;
        if (std::sscanf(majmin.c_str(), "%u:%u", &major, &minor) == 2)
            m.device = makedev(major, minor);
        m.mountPoint = Unescape(point);
        m.source = Unescape(source);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

bool IsBlockDevice(const std::string& path, dev_t* rdev)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    if (rdev)
        *rdev = st.st_rdev;
    return true;
}

}  // namespace

std::vector<std::string> MountPointsOf(const std::string& path)
{
    std::vector<std::string> sources {Canonical(path)};
    std::vector<dev_t> devices;
    dev_t rdev = 0;
    if (IsBlockDevice(path, &rdev)) {
        devices.push_back(rdev);
    } else {
        for (const auto& loop : LoopDevicesBackedBy(sources[0])) {
            sources.push_back(loop);
            if (IsBlockDevice(loop, &rdev))
                devices.push_back(rdev);
        }
    }
    std::vector<std::string> points;
    for (const auto& m : ReadMountInfo()) {
        bool match = false;
        for (dev_t d : devices)
            match = match || m.device == d;
        for (const auto& s : sources)
            match = match || Canonical(m.source) == s;
        if (match)
            points.push_back(m.mountPoint);
    }
    return points;
}

std::optional<PathKind> KindOfPath(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    if (S_ISBLK(st.st_mode))
        return PathKind::kBlockDevice;
    if (S_ISREG(st.st_mode))
        return PathKind::kRegularFile;
    if (S_ISDIR(st.st_mode))
        return PathKind::kDirectory;
    if (S_ISCHR(st.st_mode))
        return PathKind::kCharacterDevice;
    return PathKind::kOther;
}

int WriteAccessError(const std::string& path)
{
    // Asked of the file system with the effective ids, so root's override counts but an
    // immutable file or a read-only mount does not pass.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    if (!IsBlockDevice(path, nullptr))
        return 0;
    // A read-only device (a loop device set up with -r, a locked card) opens for writing
    // all the same; only its flag tells, and every write would fail.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    int readOnly = 0;
    if (fd.IsOpen() && ::ioctl(fd.Get(), BLKROGET, &readOnly) == 0 && readOnly)
        return EROFS;
    return 0;
}

namespace {

int OpenFlags(VolumeAccess access)
{
    return (access == VolumeAccess::kReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
}

// Writers exclude everyone; readers (dry runs) only writers.
bool TakeFlock(int fd, VolumeAccess access)
{
    return ::flock(fd, (access == VolumeAccess::kReadOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
}

// For a block device some program opened with O_EXCL: whether that program is a converter
// run, which holds the converter lock as well. Leaves errno alone.
bool HeldByConverter(const std::string& path)
{
    int saved = errno;
    UniqueFd probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    bool held = probe.IsOpen() && ::flock(probe.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    errno = saved;
    return held;
}

}  // namespace

int TakeConverterLock(const std::string& path, VolumeAccess access)
{
    // The lock is on the inode, whatever the access of the descriptor: read-only keeps a
    // block device free of the change event a writer's close would raise.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen() || !TakeFlock(fd.Get(), access))
        return -1;
    return fd.Release();
}

int OpenExclusive(const std::string& path, bool* isBlockDevice, VolumeAccess access)
{
    bool block = IsBlockDevice(path, nullptr);
    if (isBlockDevice)
        *isBlockDevice = block;
    UniqueFd fd(::open(path.c_str(), OpenFlags(access) | (block ? O_EXCL : 0)));
    if (!fd.IsOpen()) {
        if (block && errno == EBUSY && HeldByConverter(path))
            errno = EWOULDBLOCK;
        return -1;
    }
    if (!TakeFlock(fd.Get(), access))
        return -1;  // errno EWOULDBLOCK: another converter run
    if (!block) {
        if (!MountPointsOf(path).empty()) {
            errno = EBUSY;
            return -1;
        }
        // An image attached to a loop device that someone holds (mounted, or opened exclusively).
        for (const auto& loop : LoopDevicesBackedBy(Canonical(path))) {
            UniqueFd probe(::open(loop.c_str(), O_RDONLY | O_CLOEXEC | O_EXCL));
            if (!probe.IsOpen()) {
                errno = HeldByConverter(loop) ? EWOULDBLOCK : EBUSY;
                return -1;
            }
        }
    }
    return fd.Release();
}

void StartForcedUnmount(const std::string& path)
{
    for (const auto& point : MountPointsOf(path)) {
        pid_t pid = 0;
        const char* argv[] = {"umount", point.c_str(), nullptr};
        if (::posix_spawnp(&pid, "umount", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
            // Not awaited by the caller; a detached reaper keeps it from lingering as a zombie.
            std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        }
    }
}

void FlushAndDropCaches(int fd, bool blockDevice)
{
    ::fsync(fd);
    if (blockDevice)
        ::ioctl(fd, BLKFLSBUF, 0);
}
