/*
 * Keeps one descriptor as the sink's whole state: opening replaces it, writing needs it and
 * destruction closes it.
 */
#include "log/file_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text.h"

CFileLog::~CFileLog()
{
    if (handle >= 0)
        ::close(handle);
}

bool CFileLog::Open(const std::u16string& fileName)
{
    return Open(Utf16ToUtf8(fileName).c_str());
}

bool CFileLog::Open(const char* fileName)
{
    if (handle >= 0)
        ::close(handle);
    // Create or truncate; O_APPEND keeps each line whole when two threads write at once.
    handle = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    return handle >= 0;
}

bool CFileLog::Write(const void* bytes, std::size_t count)
{
    if (count == 0)
        return true;
    if (handle < 0)
        return false;
    // A signal that arrives before any byte is written gives EINTR, so the write is repeated; a
    // short write is not continued and returns false.
    ssize_t n;
    do {
        n = ::write(handle, bytes, count);
    } while (n < 0 && errno == EINTR);
    return n >= 0 && static_cast<std::size_t>(n) == count;
}
