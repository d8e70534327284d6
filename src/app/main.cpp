// quorvex: one executable, three roles (see app/roles.h). Started by the user it supervises
// a worker copy that shows the wizard, and after a crash a copy that shows the error report.
#include "app/roles.h"

int main(int argc, char** argv)
{
    return RunRole(argc, argv);
}
