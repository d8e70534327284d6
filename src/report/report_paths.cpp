/*
 * Chooses the directory for the report's files and the archive's name in it, both starting from
 * the running executable's path. ReportDirectory tries the executable's own directory first and
 * falls back to a state directory, which it creates if needed. Directories are passed on with
 * their trailing slash, so callers can append a file name directly.
 */
#include "report/report_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::string DirectoryOf(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool UsableBesideExecutable(const std::string& dir)
{
    if (::access(dir.c_str(), W_OK) != 0)
        return false;
    if (::geteuid() != 0)
        return true;
    // Root writes files here: only into a directory no other user can plant links in.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// mkdir -p for the state directory; the last component is private (0700).
bool MakeDirectories(const std::string& dir)
{
    // Starting at 1 skips the root slash. For /a/b the loop makes /a with 0755, then /a/b with
    // 0700.
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), pos == dir.size() ? 0700 : 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    // EEXIST was accepted for whatever had the name, so the result is checked here: lstat does not
    // follow a link, and the directory must belong to the effective user.
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::string StateDirectory()
{
    if (::geteuid() == 0)
        return "/var/log/quorvex";
    // A relative value is passed over, as the result would depend on the working directory.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return std::string(state) + "/quorvex";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.local/state/quorvex";
    return {};
}

}  // namespace

std::string ExecutableFilePath()
{
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating zero, so the length has to come from n.
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::string ReportDirectory()
{
    std::string exe = ExecutableFilePath();
    if (!exe.empty()) {
        std::string dir = DirectoryOf(exe);
        if (UsableBesideExecutable(dir))
            return dir;
    }
    std::string state = StateDirectory();
    if (state.empty() || !MakeDirectories(state))
        return {};
    return state + "/";
}

std::string ReportArchivePath(const std::string& directory)
{
    std::string exe = ExecutableFilePath();
    std::string name = exe.substr(exe.rfind('/') + 1);
    auto dot = name.rfind('.');
    // A leading dot is not an extension: tool.bin becomes tool, while .tool keeps its name.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    if (name.empty())
        name = "quorvex";
    return directory + name + ".zip";
}
