#include "app/supervisor.h"

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

CSupervisor::CSupervisor(std::unique_ptr<LogDrain> drain_, int wakeIntervalMs_)
    : drain(std::move(drain_)),
      wakeIntervalMs(wakeIntervalMs_),
      crashEvent(kCrashEventName),
      restartEvent(kRestartEventName)
{
}

CSupervisor::~CSupervisor()
{
    // Reap the workers that have ended; one still running is neither waited for nor stopped.
    for (pid_t pid : workers)
        ::waitpid(pid, nullptr, WNOHANG);
}

bool CSupervisor::StartWorker()
{
    worker = ChildProcess::Start("-run");
    if (!worker.Started())
        return false;
    workers.push_back(worker.Pid());
    return true;
}

bool CSupervisor::IsOurWorker(pid_t pid) const
{
    return pid > 0 && std::find(workers.begin(), workers.end(), pid) != workers.end();
}

// Only for a kernel without pidfds: look at the worker's state without reaping it.
bool CSupervisor::WorkerGone() const
{
    if (worker.PidFd() >= 0)
        return false;
    siginfo_t info {};
    return ::waitid(P_PID, static_cast<id_t>(worker.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == worker.Pid();
}

CSupervisor::Wake CSupervisor::Wait()
{
    // The wait set, in order: the worker, the crash event, the restart event; a member that
    // could not be made is left out.
    pollfd fds[3];
    nfds_t count = 0;
    int workerIndex = -1, crashIndex = -1, restartIndex = -1;
    if (worker.PidFd() >= 0) {
        workerIndex = static_cast<int>(count);
        fds[count++] = {worker.PidFd(), POLLIN, 0};
    }
    if (crashEvent.Fd() >= 0) {
        crashIndex = static_cast<int>(count);
        fds[count++] = {crashEvent.Fd(), POLLIN, 0};
    }
    if (restartEvent.Fd() >= 0) {
        restartIndex = static_cast<int>(count);
        fds[count++] = {restartEvent.Fd(), POLLIN, 0};
    }
    int rc;
    do {
        rc = ::poll(fds, count, wakeIntervalMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return Wake::Failed;
    if (rc == 0)
        return WorkerGone() ? Wake::WorkerEnded : Wake::Timeout;

    auto ready = [&](int index) { return index >= 0 && fds[index].revents != 0; };
    // A crash signal counts before the worker's end: a crashed worker may well be gone by
    // the time we look, and its crash must still bring up the report.
    bool stranger = false;
    if (ready(crashIndex)) {
        if (IsOurWorker(crashEvent.Receive()))
            return Wake::Crash;
        stranger = true;
    }
    if (ready(workerIndex))
        return Wake::WorkerEnded;
    if (ready(restartIndex)) {
        if (IsOurWorker(restartEvent.Receive()))
            return Wake::Restart;
        stranger = true;
    }
    return stranger ? Wake::Stranger : Wake::Failed;
}

CSupervisor::CycleEnd CSupervisor::RunCycle()
{
    int wakeUps = 0;
    for (;;) {
        Wake wake = Wait();
        drain->Drain();
        ++wakeUps;
        switch (wake) {
        case Wake::Timeout:
        case Wake::Stranger:  // a datagram from a process that is none of our workers
            continue;
        case Wake::Crash:
            // A crash signal left over from the worker that asked for the restart.
            if (restartPending && wakeUps == 1) {
                restartPending = false;
                continue;
            }
            return CycleEnd::Report;
        case Wake::Restart:
            restartPending = true;
            return CycleEnd::Restart;
        case Wake::WorkerEnded:
        case Wake::Failed:
            return CycleEnd::Done;
        }
    }
}

int CSupervisor::Run()
{
    if (!StartWorker())
        return 0;
    for (;;) {
        CycleEnd end = RunCycle();
        if (end == CycleEnd::Restart) {
            if (!StartWorker())
                return 0;
            continue;
        }
        if (end == CycleEnd::Report) {
            // Not watched: the report process outlives us.
            ChildProcess::Start("-report");
            return 0;
        }
        return WorkerExitStatus();
    }
}

// Read without reaping: the worker's pid stays ours until the destructor.
int CSupervisor::WorkerExitStatus() const
{
    siginfo_t info {};
    if (::waitid(P_PID, static_cast<id_t>(worker.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != worker.Pid() || info.si_code != CLD_EXITED)
        return 0;
    return info.si_status;
}
