// Runs the test build of the program (quorvex_hooked) as real processes: a private copy of
// the executable in a fresh directory (so "log.log", dumps and the archive land there), the
// test seams switched on through the environment, and every process it leaves behind —
// workers and report processes included, which we adopt as a subreaper — killed and reaped
// when the sandbox goes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class RoleSandbox {
public:
    RoleSandbox()
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        fs::copy_file(fs::path(QUORVEX_BINARY_DIR) / "src/app/quorvex_hooked", Exe());
        env["QT_QPA_PLATFORM"] = "offscreen";
        env["QUORVEX_TEST_MESSAGES"] = (dir / "messages").string();
        env["QUORVEX_TEST_REPORT_MARK"] = (dir / "report").string();
        env["QUORVEX_TEST_WORKERS"] = (dir / "workers").string();
        env["QUORVEX_TEST_WAKE_MS"] = "50";
        // Our own crash handlers, not the sanitizer's, must see the worker's fatal signals.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(asan ? asan : "") +
                              ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                              "allow_user_segv_handler=1:detect_leaks=0";
    }
    ~RoleSandbox()
    {
        KillEverything();
    }

    fs::path Dir() const { return dir; }
    fs::path Exe() const { return dir / "quorvex"; }

    // Starts the executable with `args` after its name, in the sandbox directory; `uid`
    // other than -1 drops to that user first.
    pid_t Start(const std::vector<std::string>& args = {}, int uid = -1)
    {
        // Everything the child needs is built before the fork.
        std::vector<std::string> words = {Exe().string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string var = *e;
            if (!env.count(var.substr(0, var.find('='))))
                vars.push_back(var);
        }
        for (auto& [key, value] : env)
            vars.push_back(key + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        for (auto& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0)
                ::_exit(127);
            if (!stderrPath.empty()) {
                const int fd = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0)
                    ::_exit(127);
            }
            if (uid >= 0 && (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0))
                ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }

    // The exit status, or -1 when it did not exit within `seconds`.
    static int Wait(pid_t pid, double seconds = 30)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Waits until `pid` (ours or not) has ended: gone, or a zombie (which we reap if it is
    // ours, adopted or not).
    static bool WaitGone(pid_t pid, double seconds = 10)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            ::waitpid(pid, nullptr, WNOHANG);
            std::string stat = ReadText(fs::path("/proc") / std::to_string(pid) / "stat");
            auto close = stat.rfind(')');
            if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static bool Running(pid_t pid)
    {
        int status;
        return ::waitpid(pid, &status, WNOHANG) == 0;
    }

    // Waits until `count` workers have started; their pids.
    std::vector<pid_t> Workers(std::size_t count, double seconds = 30)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::vector<pid_t> pids;
        while (std::chrono::steady_clock::now() < deadline) {
            pids.clear();
            for (const std::string& line : Lines(ReadText(dir / "workers")))
                pids.push_back(static_cast<pid_t>(std::atoi(line.c_str())));
            if (pids.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pids;
    }

    // Waits for a file to appear (the report process is not our child's child for long).
    bool WaitForFile(const std::string& name, double seconds = 10)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(dir / name))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::map<std::string, std::string> env;
    std::string stderrPath;  // where started processes write their stderr; empty: ours

private:
    // Our children, the adopted ones included: kill and reap them until none is left.
    void KillEverything()
    {
        for (int round = 0; round < 200; ++round) {
            bool any = false;
            for (pid_t pid : Children()) {
                any = true;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            if (!any && round > 2)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static std::vector<pid_t> Children()
    {
        std::vector<pid_t> children;
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return children;
        while (dirent* e = ::readdir(proc)) {
            pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0)
                continue;
            std::string stat = ReadText(fs::path("/proc") / e->d_name / "stat");
            auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(stat.substr(close + 2));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == ::getpid())
                children.push_back(pid);
        }
        ::closedir(proc);
        return children;
    }

    TempDir scratch {"quorvex-roles"};
    fs::path dir = scratch.path;
};
