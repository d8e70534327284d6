#include "platform/system_volume.h"

#include <windows.h>
#include <winioctl.h>

#include "platform/windows/system_text.h"

namespace {

// The drive letter of a folder or file the system names by its full path ("C:\Windows").
char LetterOfFolder(const wchar_t* folder, unsigned length)
{
    if (length < 2 || folder[1] != L':')
        return 0;
    const wchar_t c = folder[0];
    if (c >= L'a' && c <= L'z')
        return static_cast<char>(c - L'a' + 'A');
    return c >= L'A' && c <= L'Z' ? static_cast<char>(c) : 0;
}

// The number of the disk that holds the volume at drive `letter`; -1 when it cannot be told.
long DiskOfLetter(char letter)
{
    const std::wstring path = std::wstring(L"\\\\.\\") + static_cast<wchar_t>(letter) + L":";
    HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    STORAGE_DEVICE_NUMBER device {};
    DWORD returned = 0;
    const bool known = ::DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &device, sizeof device,
                                         &returned, nullptr) != 0;
    ::CloseHandle(h);
    return known ? static_cast<long>(device.DeviceNumber) : -1;
}

}  // namespace

bool IsSystemVolume(const std::string& path)
{
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    const char system = LetterOfFolder(folder, length);
    if (system == 0)
        return false;
    // A whole disk is the system's when the system volume lies on it.
    if (const long disk = DiskNumberOf(path); disk >= 0)
        return DiskOfLetter(system) == disk;
    return DriveLetterOf(path) == system;
}

bool HoldsRunningExecutable(const std::string& path)
{
    wchar_t exe[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const char letter = LetterOfFolder(exe, length);
    return letter != 0 && DriveLetterOf(path) == letter;
}
