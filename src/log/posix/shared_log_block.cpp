/*
 * Passes log lines between processes through two POSIX shared memory objects, one holding a robust
 * mutex and the other the text. Construction sets up the mutex first and then maps the block; if
 * either fails, its pointer stays null and Append and Drain report failure. Append adds text
 * behind the used bytes and Drain takes it all out, each under the lock, so that the count and the
 * text change together.
 */
#include "log/shared_log_block.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

// The mutex lives in its own small shared object, named after the mutex; `ready` tells an
// opener that the creator has finished initialising it.
struct SharedLogBlock::MutexShared {
    std::atomic<std::uint32_t> ready;
    pthread_mutex_t mutex;
};

namespace {

constexpr int kMutexWaitMs = 1000;

void* MapShared(int fd, std::size_t size)
{
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Waits until a freshly created object has its final size (the creator truncates it right
// after creating it).
bool WaitForSize(int fd, std::size_t size)
{
    for (int i = 0; i < 200; ++i) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= size)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

SharedLogBlock::SharedLogBlock(Mode mode, std::string blockName_, std::string mutexName_)
    : blockName(std::move(blockName_)), mutexName(std::move(mutexName_)), created(mode == Mode::Create)
{
    // The mutex: whoever comes first creates and initialises it, the others open it.
    int mfd = ::shm_open(mutexName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL lets only one process create the object, so the mutex is initialised once. The Mode
    // plays no part here: an opener that arrives first creates the mutex too.
    bool mutexCreator = mfd >= 0;
    if (!mutexCreator && errno == EEXIST)
        mfd = ::shm_open(mutexName.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (mfd >= 0) {
        // An opener has to wait for the size, because touching a mapped page beyond the end of the
        // object raises SIGBUS.
        bool sized = mutexCreator ? ::ftruncate(mfd, sizeof(MutexShared)) == 0
                                  : WaitForSize(mfd, sizeof(MutexShared));
        if (sized)
            mutex = static_cast<MutexShared*>(MapShared(mfd, sizeof(MutexShared)));
        ::close(mfd);
    }
    if (mutex && mutexCreator) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        // With a robust mutex, the death of a holder reaches the next locker as EOWNERDEAD instead
        // of leaving it to wait for an unlock that never comes.
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&mutex->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        mutex->ready.store(1, std::memory_order_release);
    } else if (mutex) {
        // New shared memory is zero-filled, so ready stays 0 until the creator's release store; an
        // acquire load that sees 1 also sees the initialised mutex. The wait is 200 times 5 ms,
        // about a second.
        for (int i = 0; i < 200 && mutex->ready.load(std::memory_order_acquire) != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (mutex->ready.load(std::memory_order_acquire) != 1) {
            ::munmap(mutex, sizeof(MutexShared));
            mutex = nullptr;
        }
    }

    int flags = O_RDWR | O_CLOEXEC | (created ? O_CREAT : 0);
    int bfd = ::shm_open(blockName.c_str(), flags, 0600);
    if (bfd < 0)
        return;
    bool sized = created ? ::ftruncate(bfd, kLogBlockSize) == 0 : WaitForSize(bfd, kLogBlockSize);
    if (sized)
        view = static_cast<unsigned char*>(MapShared(bfd, kLogBlockSize));
    ::close(bfd);
    if (!view)
        return;
    capacity = kLogBlockSize;
    SetUsed(0);
}

SharedLogBlock::~SharedLogBlock()
{
    if (view)
        ::munmap(view, kLogBlockSize);
    if (mutex)
        ::munmap(mutex, sizeof(MutexShared));
}

void SharedLogBlock::Unlink()
{
    ::shm_unlink(blockName.c_str());
    ::shm_unlink(mutexName.c_str());
}

std::uint32_t SharedLogBlock::Used() const
{
    return static_cast<std::uint32_t>(view[0]) | static_cast<std::uint32_t>(view[1]) << 8 |
           static_cast<std::uint32_t>(view[2]) << 16 | static_cast<std::uint32_t>(view[3]) << 24;
}

void SharedLogBlock::SetUsed(std::uint32_t used)
{
    // Writing single bytes fixes the order whatever the processor: 300 is stored as 2C 01 00 00.
    view[0] = static_cast<unsigned char>(used);
    view[1] = static_cast<unsigned char>(used >> 8);
    view[2] = static_cast<unsigned char>(used >> 16);
    view[3] = static_cast<unsigned char>(used >> 24);
}

bool SharedLogBlock::Lock()
{
    if (!mutex)
        return false;
    timespec deadline {};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    // pthread_mutex_timedlock takes an absolute CLOCK_REALTIME time, not a duration, so the wait
    // is added to the current time.
    deadline.tv_sec += kMutexWaitMs / 1000;
    int rc = ::pthread_mutex_timedlock(&mutex->mutex, &deadline);
    if (rc == 0)
        return true;
    // EOWNERDEAD means this process now holds the lock. Unlocking without marking it consistent
    // first would make the mutex unusable for good.
    if (rc == EOWNERDEAD) {
        // The holder died: repair the mutex for everyone else, but treat this one wait as
        // failed, as an abandoned wait is.
        ::pthread_mutex_consistent(&mutex->mutex);
        ::pthread_mutex_unlock(&mutex->mutex);
    }
    return false;
}

void SharedLogBlock::Unlock()
{
    ::pthread_mutex_unlock(&mutex->mutex);
}

bool SharedLogBlock::LockForTesting()
{
    return Lock();
}

bool SharedLogBlock::Append(const void* bytes, std::size_t count)
{
    if (!view || !Lock())
        return false;
    std::uint32_t used = Used();
    // Checking used first keeps the next subtraction from wrapping. With used at 131000 there are
    // 131072 - 4 - 131000 = 68 bytes left, so a line of 69 is refused whole.
    bool fits = bytes != nullptr && count > 0 && used <= capacity - kLogBlockHeader &&
                count <= capacity - kLogBlockHeader - used;
    if (fits) {
        std::memcpy(view + kLogBlockHeader + used, bytes, count);
        SetUsed(used + static_cast<std::uint32_t>(count));
    }
    Unlock();
    return fits;
}

std::optional<std::string> SharedLogBlock::Drain()
{
    if (!view || !Lock())
        return std::nullopt;
    std::string text;
    std::uint32_t used = Used();
    // A count larger than the text area gives an empty string, and the reset below still makes the
    // block usable again.
    if (used <= capacity - kLogBlockHeader)
        text.assign(reinterpret_cast<const char*>(view + kLogBlockHeader), used);
    SetUsed(0);
    Unlock();
    return text;
}
