// Running a command in tests: its exit status and what it wrote to stdout.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CommandResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string output;
};

// Runs `command` through /bin/sh; stderr goes where the test's stderr goes.
inline CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool HasProgram(const std::string& name)
{
    return RunCommand("command -v " + name + " >/dev/null 2>&1").status == 0;
}

// Quotes a word for /bin/sh.
inline std::string ShellQuote(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}
