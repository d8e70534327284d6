#include "app/log_drain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

LogDrain::LogDrain(std::unique_ptr<SharedLogBlock> block_, std::string logPath_)
    : block(std::move(block_)), logPath(std::move(logPath_))
{
}

LogDrain::~LogDrain()
{
    if (fd >= 0)
        ::close(fd);
    if (block && block->IsMapped())
        block->Unlink();
}

bool LogDrain::OpenLog()
{
    if (fd >= 0)
        return true;
    // A fresh file each run: remove the old one and create ours exclusively, so that a link
    // planted under this name is never followed or truncated.
    ::unlink(logPath.c_str());
    fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
    return fd >= 0;
}

void LogDrain::Drain()
{
    if (!block || !block->IsMapped())
        return;
    std::optional<std::string> text = block->Drain();
    if (!text)
        return;  // the mutex was not obtained: the text stays in the block
    if (text->empty() && pending.empty())
        return;
    if (!OpenLog()) {
        // Keep whole lines only, as the block would have.
        std::size_t room = kLogBlockSize - kLogBlockHeader;
        if (pending.size() + text->size() <= room)
            pending += *text;
        return;
    }
    if (!pending.empty()) {
        WriteAll(fd, pending);
        pending.clear();
    }
    WriteAll(fd, *text);
}
