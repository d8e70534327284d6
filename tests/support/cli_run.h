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
// in the directory `cwd` when one is given; `launch` goes in front of it in a subshell.
inline CliRun CliLaunched(const std::string& launch, const std::string& args, const std::string& input,
                          const std::string& cwd)
{
    char errName[] = "/tmp/qvx-cli-err-XXXXXX";
    ::close(::mkstemp(errName));
    const std::string enter = cwd.empty() ? "" : "cd " + ShellQuote(cwd) + " && ";
    CommandResult r = RunCommand(enter + "printf %s " + ShellQuote(input) + " | (" + launch + "env TZ=UTC " +
                                 ShellQuote(kCli) + " " + args + ") 2>" + ShellQuote(errName));
    std::ifstream in(errName);
    std::string err((std::istreambuf_iterator<char>(in)), {});
    ::unlink(errName);
    return {r.status, r.output, err};
}

inline CliRun Cli(const std::string& args, const std::string& input = "", const std::string& cwd = "")
{
    return CliLaunched("", args, input, cwd);
}

// Runs quorvex-cli as Cli does with its memory held to 512 MiB: a damaged or forged file must
// be refused well within that. AddressSanitizer reserves terabytes of address space for its
// shadow memory, so no `ulimit -v` leaves it room to start; under it the sanitizer's allocator
// holds the bound instead: a larger allocation throws std::bad_alloc (which the command reports
// as "Out of memory", never as the refusal a test waits for) and a resident size past it ends
// the process.
inline CliRun BoundedCli(const std::string& args, const std::string& input = "")
{
#if defined(__SANITIZE_ADDRESS__)
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(inherited ? inherited : "") +
                                ":max_allocation_size_mb=512:allocator_may_return_null=1:hard_rss_limit_mb=512";
    return CliLaunched("exec env ASAN_OPTIONS=" + ShellQuote(options) + " ", args, input, "");
#else
    return CliLaunched("ulimit -v 524288 && exec ", args, input, "");
#endif
}
