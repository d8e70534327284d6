#include "platform/volume_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockDirectory = "/run/quorvex";

// The first line of a sysfs attribute; empty when it cannot be read.
std::string Attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::optional<std::uint64_t> Number(const fs::path& file)
{
    const std::string text = Attribute(file);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The sysfs folder of a block device.
std::optional<fs::path> SysfsOf(dev_t device)
{
    std::error_code ec;
    const fs::path dir = fs::canonical("/sys/dev/block/" + std::to_string(major(device)) + ":" +
                                           std::to_string(minor(device)),
                                       ec);
    if (ec)
        return std::nullopt;
    return dir;
}

// Our folder of lock files, root's own: only root writes whole disks.
bool LockDirectoryReady()
{
    if (::geteuid() != 0)
        return false;
    if (::mkdir(kLockDirectory, 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return ::lstat(kLockDirectory, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
}

// The place of the whole disk `disk` (its sysfs folder): the backing file of a loop device, or
// a lock file named by its device number.
std::optional<VolumePlace> DiskPlace(const fs::path& disk)
{
    VolumePlace place;
    std::string backing = Attribute(disk / "loop" / "backing_file");
    // A backing file deleted since, or one another mount namespace names, is no path to lock:
    // the loop device's own number stands for it.
    struct stat st {};
    if (!backing.empty() && ::stat(backing.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        place.lockPath = backing;
        place.offset = Number(disk / "loop" / "offset").value_or(0);
        if (const std::optional<std::uint64_t> sectors = Number(disk / "size"))
            place.length = *sectors * 512;
        return place;
    }
    const std::string number = Attribute(disk / "dev");
    if (number.empty() || !LockDirectoryReady())
        return std::nullopt;
    std::string name = "disk-" + number + ".lock";
    for (char& c : name)
        c = c == ':' ? '-' : c;
    place.lockPath = std::string(kLockDirectory) + "/" + name;
    place.lockFile = true;
    return place;
}

}  // namespace

std::optional<VolumePlace> FindVolumePlace(const std::string& path, const std::optional<VolumeRange>& range)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    std::optional<VolumePlace> place;
    if (S_ISREG(st.st_mode)) {
        std::error_code ec;
        const fs::path file = fs::canonical(path, ec);
        place = VolumePlace {ec ? path : file.string(), false, 0, 0};
    } else if (S_ISBLK(st.st_mode)) {
        const std::optional<fs::path> dir = SysfsOf(st.st_rdev);
        if (!dir)
            return std::nullopt;
        if (fs::exists(*dir / "partition")) {
            // A partition: its bytes on the whole disk, wherever that lies.
            const std::optional<std::uint64_t> start = Number(*dir / "start"), size = Number(*dir / "size");
            if (!start || !size)
                return std::nullopt;
            place = DiskPlace(dir->parent_path());
            if (place) {
                place->offset += *start * 512;
                place->length = *size * 512;
            }
        } else {
            place = DiskPlace(*dir);
        }
    }
    if (place && range) {
        place->offset += range->offset;
        place->length = range->length;
    }
    return place;
}

int TakeVolumePlaceLock(const std::string& path, const std::optional<VolumeRange>& range, VolumeAccess access)
{
    const std::optional<VolumePlace> place = FindVolumePlace(path, range);
    if (!place) {
        errno = ENOENT;
        return -1;
    }
    const bool write = access == VolumeAccess::kReadWrite;
    // A write lock asks for a descriptor open for writing; our lock file is always opened so.
    const int flags = place->lockFile ? O_RDWR | O_CREAT : (write ? O_RDWR : O_RDONLY);
    UniqueFd fd(::open(place->lockPath.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.IsOpen())
        return -1;
    struct flock lock {};
    lock.l_type = write ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(place->offset);
    lock.l_len = static_cast<off_t>(place->length);
    // Held by the open file itself (not the process), so that no other close in this process
    // lets go of it, and a second run in the same process is kept out as well.
    if (::fcntl(fd.Get(), F_OFD_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            errno = EWOULDBLOCK;
        return -1;
    }
    return fd.Release();
}
