// quorvex: one executable, three roles (see app/roles.h). Started by the user it supervises
// a worker copy that shows the wizard, and after a crash a copy that shows the error report.
#include <cstdio>
#include <cstring>

#include "app/roles.h"

int main(int argc, char** argv)
{
    // Asked by a package manager's user or a script: answered before any role starts.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quorvex %s\n", QUORVEX_VERSION);
        return 0;
    }
    return RunRole(argc, argv);
}
