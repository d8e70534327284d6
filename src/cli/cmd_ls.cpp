#include <cstdio>

#include "cli/commands.h"

int RunLs(int, char**)
{
    std::fputs("quorvex-cli ls: the NTFS reader is not built yet\n", stderr);
    return kExitFailed;
}
