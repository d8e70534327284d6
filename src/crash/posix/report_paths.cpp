/*
 * Finds a folder the program can write its reports to and names the archive kept there.
 * ReportDirectory tries the executable's own folder first and turns to the state directory when
 * that one is a system folder or not usable. The state directory is named by StateDirectoryFor and
 * then made and checked by MakeDirectories. Nothing is cached, so each call looks at the
 * environment and the file system again.
 */
#include "crash/report_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// Keeps the slash, so a caller can append a file name directly: "/srv/a/tool" gives "/srv/a/".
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
    // Starts at 1 so that the leading slash of an absolute path is not taken for an empty
    // component. "/a/b" makes "/a" at position 2 and "/a/b" at position 4, the end.
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), pos == dir.size() ? 0700 : 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st {};
    // mkdir's EEXIST also covers a file or a link under that name. lstat does not follow a link in
    // the last component, so only a real directory owned by the effective user passes.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Logs and dumps are nobody else's business, even in a folder made before us.
    return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool IsSystemFolder(const std::string& directory)
{
    static const char* const kSystemPrefixes[] = {"/usr/", "/bin/", "/sbin/", "/lib", "/opt/",
                                                  "/snap/", "/app/", "/nix/store/", "/etc/"};
    std::string dir = directory;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    // The slash added above lets "/usr" match "/usr/". "/lib" has no closing slash, so it takes in
    // "/lib64/" as well.
    for (const char* prefix : kSystemPrefixes) {
        if (dir.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

std::string StateDirectoryFor(bool root, const std::string& stateHome, const std::string& home)
{
    if (root)
        return "/var/log/quorvex";
    // Only absolute values count; a relative XDG_STATE_HOME is passed over and HOME is tried next.
    if (!stateHome.empty() && stateHome.front() == '/')
        return stateHome + "/quorvex";
    if (!home.empty() && home.front() == '/')
        return home + "/.local/state/quorvex";
    return {};
}

std::string ExecutableFilePath()
{
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating zero, so the text is built from the returned length.
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::string ReportDirectory()
{
    std::string exe = ExecutableFilePath();
    if (!exe.empty()) {
        std::string dir = DirectoryOf(exe);
        if (!IsSystemFolder(dir) && UsableBesideExecutable(dir))
            return dir;
    }
    std::string state = StateDirectoryFor(::geteuid() == 0, Env("XDG_STATE_HOME"), Env("HOME"));
    if (state.empty() || !MakeDirectories(state))
        return {};
    return state + "/";
}

std::string ReportArchivePath(const std::string& directory)
{
    std::string exe = ExecutableFilePath();
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0: the whole text is the name. An
    // unknown executable path therefore ends as an empty name and gets the fallback below.
    std::string name = exe.substr(exe.rfind('/') + 1);
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    if (name.empty())
        name = "quorvex";
    return directory + name + ".zip";
}
