#include "crash/crash_filter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "crash/dump_writer.h"

namespace {

// Everything the handler needs is prepared at install time, so the handler itself only
// copies bytes and makes system calls.
int eventFd = -1;
sockaddr_un eventAddress;
socklen_t eventAddressLength = 0;
char dumpPrefix[PATH_MAX];  // "<dir>/dump"; empty: no dumps
std::atomic<int> dumpCounter {0};
std::atomic<bool> terminating {false};
void (*showMemoryProblem)(const char*) = nullptr;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kAltStackSize = 256 * 1024;

void SetCrashEvent()
{
    if (eventFd < 0)
        return;
    char byte = 1;
    ::sendto(eventFd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&eventAddress),
             eventAddressLength);
}

// "<prefix><n>.dmp" into `path`, without snprintf.
void DumpPath(char (&path)[PATH_MAX], int number)
{
    std::size_t length = std::strlen(dumpPrefix);
    std::memcpy(path, dumpPrefix, length);
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number && n < 11);
    while (n && length < PATH_MAX - 5)
        path[length++] = digits[--n];
    std::memcpy(path + length, ".dmp", 5);
}

void OnSignal(int signal, siginfo_t* info, void* ucontext)
{
    CrashExceptionFilter(signal, info, ucontext);
    // Either way the process ends under the signal's default action (the signal is blocked
    // while we run and is delivered as soon as we return).
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void OnTerminate()
{
    if (terminating.exchange(true)) {
        ::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    bool memory = false;
    const char* why = "std::terminate";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            memory = true;
            why = "std::bad_alloc";
        } catch (...) {
            why = "uncaught exception";
        }
    }
    if (memory && showMemoryProblem) {
        try {
            showMemoryProblem(kMemoryProblemText);
        } catch (...) {
        }
    }
    CrashExceptionFilter(0, nullptr, nullptr, why);
    ::signal(SIGABRT, SIG_DFL);  // the dump is written: abort() must not make a second one
    std::abort();
}

}  // namespace

int CrashExceptionFilter(int signal, const siginfo_t* info, const void* ucontext, const char* why)
{
    SetCrashEvent();
    if (dumpPrefix[0] == '\0')
        return 0;
    char path[PATH_MAX];
    DumpPath(path, dumpCounter.fetch_add(1));
    // A dump from an earlier crash is replaced; creating exclusively after the unlink means
    // a link planted under the name is never written through.
    ::unlink(path);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    bool written = WriteCrashDump(fd, signal, info, ucontext, why);
    ::close(fd);
    return written ? 1 : 0;
}

void InstallCrashExceptionFilter(const CrashFilterOptions& options)
{
    showMemoryProblem = options.showMemoryProblem;

    std::memset(&eventAddress, 0, sizeof eventAddress);
    eventAddress.sun_family = AF_UNIX;
    std::size_t nameLength = std::min(options.crashEventName.size(), sizeof eventAddress.sun_path - 1);
    std::memcpy(eventAddress.sun_path + 1, options.crashEventName.data(), nameLength);
    eventAddressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nameLength);
    if (eventFd < 0)
        eventFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    dumpPrefix[0] = '\0';
    if (!options.dumpDirectory.empty() && options.dumpDirectory.size() + 20 < sizeof dumpPrefix) {
        std::memcpy(dumpPrefix, options.dumpDirectory.data(), options.dumpDirectory.size());
        std::memcpy(dumpPrefix + options.dumpDirectory.size(), "dump", 5);
    }

    PrepareCrashDumpWriter();

    // The handlers run on their own stack, so a stack overflow still leaves a dump.
    static void* altStack = nullptr;
    if (!altStack) {
        void* p = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            altStack = p;
            stack_t stack {};
            stack.ss_sp = p;
            stack.ss_size = kAltStackSize;
            ::sigaltstack(&stack, nullptr);
        }
    }
    struct sigaction action {};
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // One crash at a time per thread: the other crash signals wait while a dump is written.
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kCrashSignals)
        ::sigaction(signal, &action, nullptr);
    std::set_terminate(OnTerminate);
}
