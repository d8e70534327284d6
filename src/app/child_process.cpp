#include "app/child_process.h"

#include "crash/report_paths.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

extern char** environ;

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(std::exchange(other.pid, -1)), pidfd(std::exchange(other.pidfd, -1))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        if (pidfd >= 0)
            ::close(pidfd);
        pid = std::exchange(other.pid, -1);
        pidfd = std::exchange(other.pidfd, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    if (pidfd >= 0)
        ::close(pidfd);
}

ChildProcess ChildProcess::Start(const char* roleSwitch)
{
    ChildProcess child;
    // /proc/self/exe is the very file we run from, even if the installed one was replaced.
    std::string self = ExecutableFilePath();
    char* argv[] = {self.data(), const_cast<char*>(roleSwitch), nullptr};
    pid_t pid;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0)
        return child;
    child.pid = pid;
    // The child stays unreaped until we reap it, so its pid cannot name another process
    // in between. A pidfd is close-on-exec from the start.
    child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return child;
}
