// quorvex: the wizard. For now the process is the worker role itself; the supervisor that
// starts it and keeps its log comes in front of this later.
#include "ui/quorvex_app.h"

int main(int argc, char** argv)
{
    CQuorvexApp app(argc, argv);
    return app.RunWizard();
}
