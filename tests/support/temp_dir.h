// A fresh directory under /tmp for one test, removed with everything in it at the end; empty
// `path` when it could not be made.
#pragma once

#include <stdlib.h>

#include <string>

#include "support/command.h"

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "quorvex")
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        if (!path.empty())
            RunCommand("rm -rf " + ShellQuote(path));
    }
    std::string path;
};
