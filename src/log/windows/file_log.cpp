#include "log/file_log.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <string>

#include "platform/text.h"

namespace {

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

CFileLog::~CFileLog()
{
    if (handle >= 0)
        ::_close(handle);
}

bool CFileLog::Open(const std::u16string& fileName)
{
    if (handle >= 0)
        ::_close(handle);
    handle = -1;
    const std::wstring wide(fileName.begin(), fileName.end());
    // Created or truncated; append-only access keeps each line whole when two threads write
    // at once. Others may read the log while the run goes on.
    HANDLE h = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    handle = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_APPEND);
    if (handle < 0)
        ::CloseHandle(h);
    return handle >= 0;
}

bool CFileLog::Open(const char* fileName)
{
    return Open(Utf8ToUtf16(fileName));
}

bool CFileLog::Write(const void* bytes, std::size_t count)
{
    if (count == 0)
        return true;
    if (handle < 0 || count > 0xFFFFFFFFu)
        return false;
    DWORD written = 0;
    return ::WriteFile(HandleOf(handle), bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
}
