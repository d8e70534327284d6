// Starting another copy of this executable in a role, without a shell: posix_spawn of
// /proc/self/exe with the argument vector {exe, switch}, our environment and directory.
#pragma once

#include <sys/types.h>

#include <string>

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // closes the pidfd; never waits for or stops the process

    // Starts this executable with argv {exe, roleSwitch}. Check Started().
    static ChildProcess Start(const char* roleSwitch);

    bool Started() const { return pid > 0; }
    pid_t Pid() const { return pid; }
    // Readable once the process has ended; -1 if it could not be opened.
    int PidFd() const { return pidfd; }

private:
    pid_t pid = -1;
    int pidfd = -1;
};
