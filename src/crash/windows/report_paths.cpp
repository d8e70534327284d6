/*
 * Picks the report folder on Windows and names the archive in it. ReportDirectory takes the
 * executable's folder unless it lies under a system folder or a trial file cannot be created
 * there, and otherwise makes a folder under LOCALAPPDATA. Paths are held as UTF-8 and widened just
 * before each system call that takes one.
 */
#include "crash/report_paths.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace {

std::string Utf8(const std::wstring& text)
{
    // wchar_t has 16 bits on Windows, so copying unit by unit keeps surrogate pairs whole.
    return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

std::wstring Wide(const std::string& text)
{
    const std::u16string wide = Utf8ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

// A folder we may create files in: tried by creating one, since the rights of a folder
// under Program Files are not told by its attributes.
bool Writable(const std::string& dir)
{
    const std::wstring probe = Wide(dir) + L"quorvex-write-test.tmp";
    // CREATE_NEW fails when the name exists, so no existing file is overwritten, and the
    // delete-on-close flag removes the probe when its handle is closed.
    HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(h);
    return true;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool IsSystemFolder(const std::string& directory)
{
    // Program Files and the system's own folders: an installed program keeps its reports
    // in the user's local application data.
    for (const char* name : {"PROGRAMFILES", "PROGRAMFILES(X86)", "SYSTEMROOT"}) {
        std::string folder = Env(name);
        if (folder.empty())
            continue;
        // The closing backslash makes the prefix end at a folder boundary: "C:\Windows\" does not
        // match "C:\WindowsOld\". The directory passed in needs its own closing backslash to match
        // the folder itself, which DirectoryOf supplies.
        if (folder.back() != '\\')
            folder += '\\';
        if (directory.size() >= folder.size() &&
            ::CompareStringOrdinal(Wide(directory.substr(0, folder.size())).c_str(), -1, Wide(folder).c_str(), -1,
                                   TRUE) == CSTR_EQUAL)
            return true;
    }
    return false;
}

// Only the second argument counts here; ReportDirectory passes LOCALAPPDATA in it.
std::string StateDirectoryFor(bool, const std::string& stateHome, const std::string&)
{
    return stateHome.empty() ? std::string() : stateHome + "\\Quorvex";
}

std::string ExecutableFilePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        // A path that does not fit is cut and the returned length equals the buffer's size, so
        // only a smaller length proves the path complete. Otherwise the buffer doubles, 260 to 520
        // to 1040, and the call is repeated.
        if (n < path.size()) {
            path.resize(n);
            return Utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string ReportDirectory()
{
    const std::string exe = ExecutableFilePath();
    if (!exe.empty()) {
        const std::string dir = DirectoryOf(exe);
        if (!IsSystemFolder(dir) && Writable(dir))
            return dir;
    }
    const std::string state = StateDirectoryFor(false, Env("LOCALAPPDATA"), Env("USERPROFILE"));
    if (state.empty())
        return {};
    // Makes the last component only, so the folder named by LOCALAPPDATA must already exist. A
    // folder left by an earlier run is accepted.
    if (!::CreateDirectoryW(Wide(state).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return {};
    return state + "\\";
}

std::string ReportArchivePath(const std::string& directory)
{
    const std::string exe = ExecutableFilePath();
    // With no separator, npos + 1 wraps to 0 and the whole text is the name. A dot in first place
    // is not taken as an extension, so the name cannot become empty by cutting it.
    std::string name = exe.substr(exe.find_last_of("\\/") + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    if (name.empty())
        name = "quorvex";
    return directory + name + ".zip";
}
