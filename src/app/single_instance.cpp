#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// A directory we may keep lock files in: a real directory (not a link) owned by us that
// nobody else can write to, so nobody can plant a link or a file of the same name in it.
bool IsPrivateDirectory(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string LockDirectory()
{
    if (::geteuid() == 0) {
        const std::string dir = "/run/quorvex";
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        return IsPrivateDirectory(dir) ? dir : std::string();
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && IsPrivateDirectory(runtime))
        return runtime;
    return {};
}

SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& directory)
{
    std::string dir = directory.empty() ? LockDirectory() : directory;
    if (dir.empty())
        return;
    std::string path = dir + "/" + name + ".lock";
    // O_CLOEXEC: a child must not inherit the lock, or it would outlive us.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        state = State::Held;
        return;
    }
    state = errno == EWOULDBLOCK ? State::AlreadyHeld : State::Unavailable;
    ::close(fd);
    fd = -1;
}

SingleInstanceLock::~SingleInstanceLock()
{
    Release();
}

void SingleInstanceLock::Release()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
