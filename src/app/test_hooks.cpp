#include "app/test_hooks.h"

#ifndef QUORVEX_TEST_HOOKS

namespace test_hooks {
int WakeIntervalMs(int defaultMs) { return defaultMs; }
bool RecordMessage(const char*) { return false; }
bool StandInForReport() { return false; }
void ScheduleWorkerAction(SingleInstanceLock&) {}
}  // namespace test_hooks

#else

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "app/event_socket.h"
#include "app/single_instance.h"
#include "log/log.h"

namespace test_hooks {
namespace {

void AppendTo(const char* path, const std::string& text)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// Appends our pid to the workers file and returns how many workers came before us.
int RegisterWorker(const char* path)
{
    int fd = ::open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    ::flock(fd, LOCK_EX);
    int lines = 0;
    char buffer[4096];
    ssize_t n;
    ::lseek(fd, 0, SEEK_SET);
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            lines += buffer[i] == '\n';
    std::string line = std::to_string(::getpid()) + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return lines;
}

std::string ActionFor(int index)
{
    const char* script = std::getenv("QUORVEX_TEST_WORKER");
    std::istringstream list(script ? script : "");
    std::string action;
    for (int i = 0; std::getline(list, action, ','); ++i)
        if (i == index)
            return action;
    return "hold";
}

// A real fault the sanitizers do not get to first: a store through an address the compiler
// cannot see is null.
__attribute__((no_sanitize("address", "undefined"))) void Crash()
{
    volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
}

__attribute__((noinline)) void ThrowOutOfMemory()
{
    throw std::bad_alloc();
}

void RunOutOfMemory() noexcept
{
    ThrowOutOfMemory();  // escapes a noexcept function: std::terminate
}

// Logs `count` lines in small batches, so that they cross several drains, then runs `then`.
void LogLines(int count, int from, std::function<void()> then)
{
    int end = std::min(count, from + 20);
    for (int i = from; i < end; ++i)
        LogInfo("worker line %d", i);
    if (end >= count) {
        then();
        return;
    }
    QTimer::singleShot(10, [count, end, then] { LogLines(count, end, then); });
}

void Run(const std::string& action, SingleInstanceLock& workerLock)
{
    std::string name = action.substr(0, action.find(':'));
    int arg = action.find(':') == std::string::npos ? 0 : std::atoi(action.c_str() + action.find(':') + 1);
    if (name == "exit" || name == "crash") {
        LogLines(arg, 0, [name] {
            LogInfo("worker done");
            if (name == "crash")
                Crash();
            QApplication::quit();
        });
    } else if (name == "log") {
        // Lines the supervisor has not drained yet, then a note that they are in the block.
        LogLines(arg, 0, [] { RecordMessage("logged"); });
    } else if (name == "badalloc") {
        RunOutOfMemory();
    } else if (name == "restart") {
        // Let the next worker take the lock, ask for it, and send a stray crash signal once
        // the supervisor has moved on to the next cycle.
        LogInfo("worker asks for a restart");
        workerLock.Release();
        SignalEvent(kRestartEventName);
        std::this_thread::sleep_for(std::chrono::milliseconds(arg));
        SignalEvent(kCrashEventName);
        QApplication::quit();
    }
}

}  // namespace

int WakeIntervalMs(int defaultMs)
{
    const char* value = std::getenv("QUORVEX_TEST_WAKE_MS");
    return value ? std::atoi(value) : defaultMs;
}

bool RecordMessage(const char* text)
{
    const char* path = std::getenv("QUORVEX_TEST_MESSAGES");
    if (!path)
        return false;
    AppendTo(path, std::string(text) + "\n");
    return true;
}

bool StandInForReport()
{
    const char* path = std::getenv("QUORVEX_TEST_REPORT_MARK");
    if (!path)
        return false;
    AppendTo(path, "report " + std::to_string(::getpid()) + "\n");
    return true;
}

void ScheduleWorkerAction(SingleInstanceLock& workerLock)
{
    const char* workers = std::getenv("QUORVEX_TEST_WORKERS");
    if (!workers)
        return;
    std::string action = ActionFor(RegisterWorker(workers));
    QTimer::singleShot(0, [action, &workerLock] { Run(action, workerLock); });
}

}  // namespace test_hooks

#endif
