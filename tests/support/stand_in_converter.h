// A stand-in for the system converter, first on PATH while it lives: a bash script that
// records its arguments and what arrives on its standard input, writes its output in bursts
// (each one write) and exits with a chosen code.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sysconv/system_converter.h"
#include "support/temp_dir.h"

struct StandInPlan {
    std::vector<std::string> bursts;  // written one by one; the label is awaited after the first
    int exitCode = 0;
    std::size_t flood = 0;      // bytes of 'x' written right after the first burst, input unread
    bool closeInput = false;    // closes its standard input before writing anything
    bool hold = false;          // after the label, waits until Release() (10 s at most)
    bool killSelf = false;      // ends by SIGKILL instead of exiting
    bool linger = false;        // leaves a child behind that holds the output and writes "late"
};

class StandInConverter {
public:
    explicit StandInConverter(const StandInPlan& plan)
    {
        for (std::size_t i = 0; i < plan.bursts.size(); ++i)
            Write("burst" + std::to_string(i + 1), plan.bursts[i]);
        Write("code", std::to_string(plan.exitCode));
        if (plan.flood)
            Write("flood", std::to_string(plan.flood));
        Write(kConverterProgram, kScript);
        std::filesystem::permissions(dir / kConverterProgram, std::filesystem::perms::owner_all);
        if (plan.closeInput)
            Write("close-input", "");
        if (plan.linger)
            Write("linger", "");
        if (plan.hold)
            Write("hold", "");
        if (plan.killSelf)
            Write("kill", "");
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
    }
    ~StandInConverter()
    {
        ::setenv("PATH", oldPath.c_str(), 1);
    }
    StandInConverter(const StandInConverter&) = delete;
    StandInConverter& operator=(const StandInConverter&) = delete;

    // Lets a converter that holds go on.
    void Release() const { Write("release", ""); }
    bool Ran() const { return std::filesystem::exists(dir / "args"); }
    // One line per argument.
    std::vector<std::string> Arguments() const
    {
        std::vector<std::string> lines;
        std::istringstream in(Read("args"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // What arrived on its standard input.
    std::string Input() const { return Read("input"); }

    const std::filesystem::path& Dir() const { return dir; }

private:
    static constexpr const char* kScript = R"SH(#!/bin/bash
d="$(dirname "$0")"
printf '%s\n' "$@" > "$d/args"
: > "$d/input"
[ -f "$d/close-input" ] && exec 0<&-
# One line of standard input, or what came of it within $1 seconds.
record() {
  local line rc
  IFS= read -r -t "$1" line; rc=$?
  printf '%s' "$line" >> "$d/input"
  [ $rc = 0 ] && printf '\n' >> "$d/input"
  return $rc
}
n=1
while [ -f "$d/burst$n" ]; do
  cat "$d/burst$n"
  if [ $n = 1 ]; then
    [ -f "$d/flood" ] && head -c "$(cat "$d/flood")" /dev/zero | tr '\0' x
    [ -f "$d/close-input" ] || record 10
    # Ten seconds at most, so that a failed test never leaves it waiting.
    [ -f "$d/hold" ] && for i in $(seq 500); do [ -f "$d/release" ] && break; sleep 0.02; done
  fi
  sleep 0.02
  n=$((n+1))
done
[ -f "$d/linger" ] && (sleep 0.6; echo late) &
# Anything more typed in shows up here.
[ -f "$d/close-input" ] || while record 0.15; do :; done
[ -f "$d/kill" ] && kill -9 $$
exit "$(cat "$d/code")"
)SH";

    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    TempDir scratch {"qvx-standin"};
    std::filesystem::path dir = scratch.path;
    std::string oldPath;
};

// PATH without any converter on it, while it lives.
class NoConverterOnPath {
public:
    NoConverterOnPath()
    {
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        ::setenv("PATH", "/nonexistent/qvx-no-converter", 1);
    }
    ~NoConverterOnPath() { ::setenv("PATH", oldPath.c_str(), 1); }
    NoConverterOnPath(const NoConverterOnPath&) = delete;
    NoConverterOnPath& operator=(const NoConverterOnPath&) = delete;

private:
    std::string oldPath;
};
