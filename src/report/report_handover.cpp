/*
 * Finds out who started a root process and gives that person a copy of the archive. InvokingUser
 * turns an environment variable into a passwd entry, and HandArchiveTo takes the result. The
 * archive is read while still root, then a forked child gives up root for good and writes the
 * bytes, so the parent keeps its own rights. The child can answer only through its exit code,
 * which ChildFailure puts into words.
 */
#include "report/report_handover.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::optional<uid_t> UidFrom(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(value, &end, 10);
    // Refuses trailing text such as 1000x, root itself, and negative input: strtoul turns -1 into
    // a huge value that the upper bound catches.
    if (errno != 0 || *end != '\0' || uid == 0 || uid > 0x7FFFFFFFul)
        return std::nullopt;
    return static_cast<uid_t>(uid);
}

// In the child, as the user: only system calls from here on.
[[noreturn]] void WriteAsUser(const DesktopUser& user, const std::vector<std::string>& folders,
                              const std::string& target, const std::string& bytes)
{
    // The order matters: setgroups and setgid need root, so setuid comes last. The empty group
    // list drops root's supplementary groups, which would otherwise stay with the child.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
        ::_exit(10);
    for (const std::string& folder : folders) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            ::_exit(11);
    }
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        ::_exit(12);
    // The mode given to open counts only for a new file; this also narrows a copy left from an
    // earlier run.
    if (::fchmod(fd, 0600) != 0)
        ::_exit(13);
    // A write may take only part of the bytes, so the loop goes on from where the last one
    // stopped.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(14);
        done += static_cast<std::size_t>(n);
    }
    ::_exit(::close(fd) == 0 ? 0 : 14);
}

const char* ChildFailure(int code)
{
    switch (code) {
    case 10:
        return "cannot become the user";
    case 11:
        return "cannot make the user's state folder";
    case 12:
        return "cannot create the copy";
    default:
        return "cannot write the copy";
    }
}

}  // namespace

std::optional<DesktopUser> InvokingUser()
{
    // Without root the two variables are not consulted at all.
    if (::geteuid() != 0)
        return std::nullopt;
    std::optional<uid_t> uid = UidFrom("PKEXEC_UID");
    if (!uid)
        uid = UidFrom("SUDO_UID");
    if (!uid)
        return std::nullopt;
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !entry.pw_dir ||
        entry.pw_dir[0] != '/')
        return std::nullopt;
    return DesktopUser {*uid, entry.pw_gid, entry.pw_dir};
}

std::string HandArchiveTo(const std::string& archive, const DesktopUser& user, std::string* error)
{
    std::ifstream in(archive, std::ios::binary);
    std::ostringstream content;
    // Inserting an empty file's buffer sets the fail bit, so an empty archive is reported as
    // unreadable too.
    if (!in || !(content << in.rdbuf())) {
        *error = "cannot read " + archive;
        return {};
    }
    const std::string bytes = content.str();
    const std::string name = archive.substr(archive.rfind('/') + 1);
    std::vector<std::string> folders;
    // Parents come before children, because mkdir makes one level at a time.
    for (const char* part : {"/.local", "/.local/state", "/.local/state/quorvex"})
        folders.push_back(user.home + part);
    const std::string target = folders.back() + "/" + name;

    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return {};
    }
    // WriteAsUser does not return, so only the parent goes past this point.
    if (pid == 0)
        WriteAsUser(user, folders, target, bytes);
    int status = 0;
    // A signal may interrupt the wait; it is then taken up again, so the child is still reaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *error = std::string("waitpid: ") + std::strerror(errno);
            return {};
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = WIFEXITED(status) ? ChildFailure(WEXITSTATUS(status)) : "the copying process was killed";
        return {};
    }
    return target;
}
