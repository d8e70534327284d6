// Running the built quorvex-cli as a script would: its exit status, stdout and stderr apart.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/command.h"

inline const std::string kCli = std::string(QUORVEX_BINARY_DIR) + "/src/cli/quorvex-cli";

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Runs quorvex-cli with `args` (already quoted for the shell), standard input from `input`,
// in the directory `cwd` when one is given.
inline CliRun Cli(const std::string& args, const std::string& input = "", const std::string& cwd = "")
{
    char errName[] = "/tmp/qvx-cli-err-XXXXXX";
    ::close(::mkstemp(errName));
    const std::string enter = cwd.empty() ? "" : "cd " + ShellQuote(cwd) + " && ";
    CommandResult r = RunCommand(enter + "printf %s " + ShellQuote(input) + " | TZ=UTC " + ShellQuote(kCli) + " " +
                                 args + " 2>" + ShellQuote(errName));
    std::ifstream in(errName);
    std::string err((std::istreambuf_iterator<char>(in)), {});
    ::unlink(errName);
    return {r.status, r.output, err};
}
