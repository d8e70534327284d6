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
    if (logPath.empty())
        return;
    KeepEarlierLogs();
    // Begun now, even if the run never logs: a report then never offers an older run's log.
    OpenLog();
}

// "log.log" -> "log.1.log" -> ... -> "log.4.log"; the oldest goes. Renaming moves a planted
// link itself and never follows it.
void LogDrain::KeepEarlierLogs() const
{
    const std::string stem = logPath.size() > 4 && logPath.compare(logPath.size() - 4, 4, ".log") == 0
                                 ? logPath.substr(0, logPath.size() - 4)
                                 : logPath;
    auto numbered = [&stem](int n) { return stem + "." + std::to_string(n) + ".log"; };
    ::unlink(numbered(kKeptLogs).c_str());
    for (int n = kKeptLogs - 1; n >= 1; --n)
        ::rename(numbered(n).c_str(), numbered(n + 1).c_str());
    ::rename(logPath.c_str(), numbered(1).c_str());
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
    // A fresh file each run: remove what is left under the name (the last run's log has moved
    // on) and create ours exclusively, so that a link planted there is never followed or
    // truncated.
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
