#include "platform/volume.h"

#include <windows.h>
#include <winioctl.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/windows/system_text.h"

namespace {

// The converter lock of an image: one byte far past any image's end. A byte range lock on
// Windows is mandatory, so a lock on the data would also stop our own second handle (the
// read past the cache); a byte no one reads excludes only the other runs.
constexpr DWORD kLockOffsetHigh = 0x40000000;

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

HANDLE OpenHandle(const std::string& path, VolumeAccess access, DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    const DWORD rights = GENERIC_READ | (access == VolumeAccess::kReadOnly ? 0 : GENERIC_WRITE);
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        FailWithLastError();
    return h;
}

// The C runtime descriptor that owns `h` from now on (closing it closes the handle).
int Adopt(HANDLE h, VolumeAccess access)
{
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h),
                                     access == VolumeAccess::kReadOnly ? _O_RDONLY : _O_RDWR);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

bool Control(HANDLE h, DWORD code, void* out = nullptr, DWORD outBytes = 0)
{
    DWORD returned = 0;
    return ::DeviceIoControl(h, code, nullptr, 0, out, outBytes, &returned, nullptr) != 0;
}

std::optional<std::uint64_t> DeviceLength(HANDLE h)
{
    GET_LENGTH_INFORMATION info {};
    if (Control(h, IOCTL_DISK_GET_LENGTH_INFO, &info, sizeof info))
        return static_cast<std::uint64_t>(info.Length.QuadPart);
    // A whole disk answers with its geometry as well.
    DISK_GEOMETRY_EX disk {};
    if (Control(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, &disk, sizeof disk) && disk.DiskSize.QuadPart > 0)
        return static_cast<std::uint64_t>(disk.DiskSize.QuadPart);
    return std::nullopt;
}

OVERLAPPED At(std::uint64_t offset)
{
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// A gigabyte at most per call: the counts of ReadFile and WriteFile are 32 bits.
constexpr std::size_t kMaxTransfer = std::size_t {1} << 30;

bool LockImage(HANDLE h, VolumeAccess access)
{
    OVERLAPPED at {};
    at.OffsetHigh = kLockOffsetHigh;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (access == VolumeAccess::kReadOnly ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
    if (::LockFileEx(h, flags, 0, 1, 0, &at))
        return true;
    const DWORD code = ::GetLastError();
    errno = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? EWOULDBLOCK : ErrnoFromSystemError(code);
    return false;
}

// What a run holds besides its descriptor until it lets the volume go: its mark on the volume
// and, for a whole disk, the locks of the volumes on it.
std::mutex heldGuard;
std::map<int, std::vector<HANDLE>> held;

void LetGo(std::vector<HANDLE>& handles, bool volumes)
{
    for (HANDLE h : handles) {
        if (volumes) {
            Control(h, FSCTL_DISMOUNT_VOLUME);
            Control(h, FSCTL_UNLOCK_VOLUME);
        }
        ::CloseHandle(h);
    }
    handles.clear();
}

void Hold(int fd, std::vector<HANDLE> handles)
{
    const std::lock_guard<std::mutex> lock(heldGuard);
    auto& slot = held[fd];
    LetGo(slot, false);  // a descriptor closed without a release left these behind
    slot = std::move(handles);
}

void ReleaseHeld(int fd, bool volumes)
{
    const std::lock_guard<std::mutex> lock(heldGuard);
    auto it = held.find(fd);
    if (it == held.end())
        return;
    LetGo(it->second, volumes);
    held.erase(it);
}

// The mark of a conversion on the volume at drive `letter`, named after the volume's own
// GUID: two runs through different names of one volume (E:, \\.\E:, a folder it is mounted
// on) meet at the same name. INVALID_HANDLE_VALUE with errno EWOULDBLOCK when another run
// holds it.
HANDLE TakeRunMark(char letter)
{
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
    wchar_t volume[64] = {};
    std::wstring id;
    if (::GetVolumeNameForVolumeMountPointW(root, volume, 64)) {
        const std::wstring name = volume;
        const auto open = name.find(L'{');
        const auto close = name.find(L'}');
        if (open != std::wstring::npos && close != std::wstring::npos && close > open)
            id = name.substr(open, close - open + 1);
    }
    if (id.empty())
        id = std::wstring(1, static_cast<wchar_t>(letter));
    for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
        const std::wstring name = std::wstring(space) + L"QuorvexVolume" + id;
        HANDLE mark = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, name.c_str());
        if (!mark)
            continue;  // no right to the global names: the session's own
        if (::GetLastError() == ERROR_ALREADY_EXISTS) {
            ::CloseHandle(mark);
            errno = EWOULDBLOCK;
            return INVALID_HANDLE_VALUE;
        }
        return mark;
    }
    errno = EACCES;
    return INVALID_HANDLE_VALUE;
}

// Locks every lettered volume on disk `number`, so that a whole disk is written only while no
// file system on it is in use. False with errno EBUSY when one of them is.
bool LockVolumesOfDisk(long number, std::vector<HANDLE>* locks)
{
    const DWORD drives = ::GetLogicalDrives();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!(drives & (1u << (letter - 'A'))))
            continue;
        const std::wstring path = std::wstring(L"\\\\.\\") + static_cast<wchar_t>(letter) + L":";
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        STORAGE_DEVICE_NUMBER device {};
        if (!Control(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, &device, sizeof device) ||
            static_cast<long>(device.DeviceNumber) != number) {
            ::CloseHandle(h);
            continue;
        }
        if (!Control(h, FSCTL_LOCK_VOLUME)) {
            ::CloseHandle(h);
            LetGo(*locks, false);
            errno = EBUSY;
            return false;
        }
        locks->push_back(h);
    }
    return true;
}

}  // namespace

const VolumeCallNames kVolumeCalls {"ReadFile", "WriteFile", "FlushFileBuffers"};

int LastVolumeCallError()
{
    return static_cast<int>(LastSystemErrorCode());
}

int OpenVolumeFile(const std::string& path, VolumeAccess access)
{
    return Adopt(OpenHandle(path, access), access);
}

bool FlushVolume(int fd)
{
    return ::FlushFileBuffers(HandleOf(fd)) ? true : FailWithLastError();
}

void HintReadAhead(int, std::uint64_t, std::uint64_t)
{
    // The system's own read-ahead on a volume handle is all there is.
}

bool IsDeviceDescriptor(int fd)
{
    return DeviceLength(HandleOf(fd)).has_value();
}

bool PartitionOfDisk(const std::string& path, std::string* disk, std::uint64_t* start)
{
    if (!DriveLetterOf(path))
        return false;
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    STORAGE_DEVICE_NUMBER number {};
    PARTITION_INFORMATION_EX partition {};
    const bool known = Control(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, &number, sizeof number) &&
                       Control(h, IOCTL_DISK_GET_PARTITION_INFO_EX, &partition, sizeof partition);
    ::CloseHandle(h);
    // Partition number 0 is a disk without partitions (a stick formatted whole).
    if (!known || number.PartitionNumber == 0)
        return false;
    *disk = "\\\\.\\PhysicalDrive" + std::to_string(number.DeviceNumber);
    *start = static_cast<std::uint64_t>(partition.StartingOffset.QuadPart) / 512;
    return true;
}

std::optional<std::uint64_t> FileOrDeviceLength(int fd)
{
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return std::nullopt;
    }
    if (auto length = DeviceLength(h))
        return length;
    LARGE_INTEGER size {};
    if (::GetFileSizeEx(h, &size) && size.QuadPart > 0)
        return static_cast<std::uint64_t>(size.QuadPart);
    // A device that tells its size by neither (wine's raw devices): its end, as seeking finds it.
    LARGE_INTEGER end {};
    if (::SetFilePointerEx(h, LARGE_INTEGER {}, &end, FILE_END) && end.QuadPart > 0)
        return static_cast<std::uint64_t>(end.QuadPart);
    if (::GetFileSizeEx(h, &size))
        return static_cast<std::uint64_t>(size.QuadPart);  // an empty image file
    FailWithLastError();
    return std::nullopt;
}

DiskGeometry QueryGeometry(int fd)
{
    DiskGeometry geometry;
    DISK_GEOMETRY disk {};
    if (Control(HandleOf(fd), IOCTL_DISK_GET_DRIVE_GEOMETRY, &disk, sizeof disk) && disk.TracksPerCylinder != 0 &&
        disk.SectorsPerTrack != 0) {
        geometry.heads = disk.TracksPerCylinder;
        geometry.sectorsPerTrack = disk.SectorsPerTrack;
    }
    return geometry;
}

bool ReadFully(int fd, void* buffer, std::size_t count, std::uint64_t offset)
{
    HANDLE h = HandleOf(fd);
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const DWORD ask = static_cast<DWORD>(std::min(count, kMaxTransfer));
        OVERLAPPED at = At(offset);
        DWORD got = 0;
        if (!::ReadFile(h, p, ask, &got, &at))
            return FailWithLastError();  // ERROR_HANDLE_EOF becomes ENXIO
        if (got == 0) {
            errno = ENXIO;
            return false;
        }
        if (got > ask) {
            errno = EIO;
            return false;
        }
        p += got;
        count -= got;
        offset += got;
    }
    return true;
}

bool WriteFully(int fd, const void* buffer, std::size_t count, std::uint64_t offset)
{
    HANDLE h = HandleOf(fd);
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        const DWORD ask = static_cast<DWORD>(std::min(count, kMaxTransfer));
        OVERLAPPED at = At(offset);
        DWORD put = 0;
        if (!::WriteFile(h, p, ask, &put, &at))
            return FailWithLastError();
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        if (put > ask) {
            errno = EIO;
            return false;
        }
        p += put;
        count -= put;
        offset += put;
    }
    return true;
}

std::optional<PathKind> KindOfPath(const std::string& path)
{
    if (NamesDevice(path)) {
        // Query access only: no rights on the volume are needed to see that it is there.
        HANDLE h = ::CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            FailWithLastError();
            return std::nullopt;
        }
        ::CloseHandle(h);
        return PathKind::kBlockDevice;
    }
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        FailWithLastError();
        return std::nullopt;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PathKind::kDirectory;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return PathKind::kOther;
    return PathKind::kRegularFile;
}

int WriteAccessError(const std::string& path)
{
    if (!NamesDevice(path)) {
        const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return ErrnoFromSystemError(::GetLastError());
        if (attributes & FILE_ATTRIBUTE_READONLY)
            return EACCES;
    }
    HANDLE h = OpenHandle(path, VolumeAccess::kReadWrite);
    if (h == INVALID_HANDLE_VALUE)
        return errno == EBUSY ? 0 : errno;  // in use: the lock tells that, with its own question
    int error = 0;
    // A write-protected card opens for writing all the same; only the disk's answer tells.
    if (NamesDevice(path) && !Control(h, IOCTL_DISK_IS_WRITABLE) && ::GetLastError() == ERROR_WRITE_PROTECT)
        error = EROFS;
    ::CloseHandle(h);
    return error;
}

int TakeConverterLock(const std::string& path, VolumeAccess access)
{
    UniqueFd fd(OpenVolumeFile(path, VolumeAccess::kReadOnly));
    if (!fd.IsOpen())
        return -1;
    if (NamesDevice(path)) {
        // A volume is held by its FSCTL_LOCK_VOLUME, which the run itself takes.
        return fd.Release();
    }
    if (!LockImage(HandleOf(fd.Get()), access))
        return -1;
    return fd.Release();
}

int OpenExclusive(const std::string& path, bool* isBlockDevice, VolumeAccess access)
{
    const bool device = NamesDevice(path);
    if (isBlockDevice)
        *isBlockDevice = device;
    HANDLE h = OpenHandle(path, access);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    UniqueFd fd(Adopt(h, access));
    if (!fd.IsOpen())
        return -1;
    if (!device) {
        if (!LockImage(h, access))
            return -1;
        return fd.Release();
    }
    std::vector<HANDLE> extra;
    if (const char letter = DriveLetterOf(path)) {
        // A volume: this run's mark on it, then the lock, which holds while nothing else has
        // a file open on it.
        if (access == VolumeAccess::kReadWrite) {
            HANDLE mark = TakeRunMark(letter);
            if (mark == INVALID_HANDLE_VALUE)
                return -1;
            extra.push_back(mark);
        }
        if (!Control(h, FSCTL_LOCK_VOLUME)) {
            const DWORD code = ::GetLastError();
            LetGo(extra, false);
            errno = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? EBUSY : ErrnoFromSystemError(code);
            return -1;
        }
    } else if (const long disk = DiskNumberOf(path); disk >= 0 && access == VolumeAccess::kReadWrite) {
        // A whole disk has no file system of its own to lock: its volumes are locked instead,
        // or the system refuses writes to their sectors half-way through.
        if (!LockVolumesOfDisk(disk, &extra))
            return -1;
    }
    if (!extra.empty())
        Hold(fd.Get(), std::move(extra));
    return fd.Release();
}

std::vector<std::string> MountPointsOf(const std::string& path)
{
    if (const char letter = DriveLetterOf(path))
        return {std::string(1, letter) + ":\\"};
    return {};
}

void StartForcedUnmount(const std::string& path)
{
    const char letter = DriveLetterOf(path);
    if (!letter)
        return;
    std::wstring command = L"fsutil volume dismount ";
    command += static_cast<wchar_t>(letter);
    command += L":";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    // Not awaited: the caller tries the lock again after its pause.
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                         &startup, &process)) {
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
}

void FlushAndDropCaches(int fd, bool blockDevice)
{
    HANDLE h = HandleOf(fd);
    ::FlushFileBuffers(h);
    if (blockDevice) {
        // The next mount reads the new file system afresh; closing the handle ends the lock
        // as well, the unlock only says so first.
        Control(h, FSCTL_DISMOUNT_VOLUME);
        Control(h, FSCTL_UNLOCK_VOLUME);
    }
    ReleaseHeld(fd, blockDevice);
}
