/*
 * Translates between the UTF-8 paths and errno values of the callers and the UTF-16 paths and
 * error codes of Windows. Paths are told apart by spelling alone, without opening anything;
 * SystemPath and NamesDevice both rely on DriveLetterOf for that. FailWithLastError passes a
 * failed call's code through ErrnoFromSystemError and keeps the raw code per thread.
 */
#include "platform/windows/system_text.h"

#include <windows.h>

#include <cerrno>

#include "platform/text.h"

std::wstring SystemPath(const std::string& path)
{
    if (const char letter = DriveLetterOf(path))
        return std::wstring(L"\\\\.\\") + static_cast<wchar_t>(letter) + L":";
    const std::u16string wide = Utf8ToUtf16(path);
    return std::wstring(wide.begin(), wide.end());
}

char DriveLetterOf(const std::string& path)
{
    std::string rest = path;
    if (rest.rfind("\\\\.\\", 0) == 0 || rest.rfind("//./", 0) == 0)
        rest = rest.substr(4);
    // Exactly a letter and a colon may remain: "e:" and "//./e:" both give 'E', while "E:\" has a
    // third character and stays an ordinary path.
    if (rest.size() != 2 || rest[1] != ':')
        return 0;
    const char c = rest[0];
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    return c >= 'A' && c <= 'Z' ? c : 0;
}

bool NamesDevice(const std::string& path)
{
    return DriveLetterOf(path) != 0 || path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0;
}

long DiskNumberOf(const std::string& path)
{
    const std::string prefix = "\\\\.\\PhysicalDrive";
    // The match is case-sensitive and needs something after the prefix, so "\\.\physicaldrive0"
    // gives -1.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return -1;
    long n = 0;
    for (std::size_t i = prefix.size(); i < path.size(); ++i) {
        // The cap keeps n inside a 32-bit long: 100000 may still take one digit, reaching 1000009
        // at most, and the next digit is refused.
        if (path[i] < '0' || path[i] > '9' || n > 100000)
            return -1;
        n = n * 10 + (path[i] - '0');
    }
    return n;
}

std::string Utf8FromWide(const std::wstring& text)
{
    return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

int ErrnoFromSystemError(unsigned long code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_DRIVE_LOCKED:
        return EBUSY;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_DEVICE_NOT_CONNECTED:
        return ENODEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        return EINVAL;
    case ERROR_HANDLE_EOF:
        return ENXIO;
    default:
        return EIO;
    }
}

namespace {

thread_local unsigned long lastCode = 0;

}  // namespace

bool FailWithLastError()
{
    // Read before anything else runs, as another system call could replace the thread's code.
    lastCode = ::GetLastError();
    errno = ErrnoFromSystemError(lastCode);
    return false;
}

unsigned long LastSystemErrorCode()
{
    return lastCode;
}
