// The supervisor: starts the worker, waits on the worker's end and on the crash and restart
// events, drains the worker's log after every wake-up, and starts the report process after a
// crash. It shows no window.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "app/child_process.h"
#include "app/event_socket.h"
#include "app/log_drain.h"

class CSupervisor {
public:
    static constexpr int kWakeIntervalMs = 5000;

    // `wakeIntervalMs` is the longest wait between two drains; tests shorten it.
    CSupervisor(std::unique_ptr<LogDrain> drain, int wakeIntervalMs = kWakeIntervalMs);
    ~CSupervisor();

    // Runs cycles until the worker ends, crashes, or cannot be started. Returns the last
    // worker's exit status when it ended by itself, 0 otherwise (a crash has its report).
    int Run();

private:
    enum class Wake { Timeout, Failed, Crash, Restart, WorkerEnded, Stranger };
    enum class CycleEnd { Done, Restart, Report };

    bool StartWorker();
    CycleEnd RunCycle();
    Wake Wait();
    bool IsOurWorker(pid_t pid) const;
    bool WorkerGone() const;
    int WorkerExitStatus() const;

    std::unique_ptr<LogDrain> drain;
    int wakeIntervalMs;
    // Bound once for the whole run: a crash signal sent by a worker while its successor is
    // being started is then still seen (and excused once, see RunCycle).
    EventSocket crashEvent;
    EventSocket restartEvent;
    ChildProcess worker;
    // Every worker this run started. They stay our unreaped children until the end, so no
    // other process can take one of these pids and pose as a worker.
    std::vector<pid_t> workers;
    bool restartPending = false;
};
