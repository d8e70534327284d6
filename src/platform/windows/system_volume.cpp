#include "platform/system_volume.h"

#include <windows.h>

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

}  // namespace

bool IsSystemVolume(const std::string& path)
{
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    const char system = LetterOfFolder(folder, length);
    return system != 0 && DriveLetterOf(path) == system;
}

bool HoldsRunningExecutable(const std::string& path)
{
    wchar_t exe[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const char letter = LetterOfFolder(exe, length);
    return letter != 0 && DriveLetterOf(path) == letter;
}
