/*
 * Maps the command line to a role and runs that role to its exit code. The supervisor path checks
 * rights first, then takes the instance lock, and only then creates the log block and the log, so
 * a refused start leaves a running instance's log alone. The report path needs a reachable display
 * before it builds its QApplication.
 */
#include "app/roles.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/admin_check.h"
#include "app/display_check.h"
#include "app/log_drain.h"
#include "app/messages.h"
#include "app/single_instance.h"
#include "app/supervisor.h"
#include "app/test_hooks.h"
#include "app/worker.h"
#include "log/log.h"
#include "report/error_report.h"
#include "ui/app_info.h"
#include "crash/report_paths.h"

namespace {

int RunSupervisorRole()
{
    // There is no non-NT system here: the version check always passes.
    if (!IsAdministrator()) {
        ShowRoleMessage(app_info::kNotAdministratorText);
        return 1;
    }
    // Lives until this function returns, so the lock covers the supervisor's whole run. Only
    // AlreadyHeld stops the start; Unavailable goes on without a lock.
    SingleInstanceLock lock(kSupervisorLockName);
    if (lock.GetState() == SingleInstanceLock::State::AlreadyHeld) {
        ShowRoleMessage("This program has been running!");
        return 1;
    }
    std::string dir = ReportDirectory();
    auto block = std::make_unique<SharedLogBlock>(SharedLogBlock::Mode::Create);
    // With no report directory the path must stay empty: a bare "log.log" would land in the
    // current directory.
    auto drain = std::make_unique<LogDrain>(std::move(block), dir.empty() ? std::string() : dir + "log.log");
    CSupervisor supervisor(std::move(drain), test_hooks::WakeIntervalMs(CSupervisor::kWakeIntervalMs));
    // A worker that could not show the wizard (no display) ends us as it ended.
    return supervisor.Run();
}

int RunReportRole(int argc, char** argv)
{
    if (test_hooks::StandInForReport())
        return 0;
    if (const std::string problem = DisplayProblem(); !problem.empty()) {
        const std::string message = NoDisplayMessage(problem);
        std::fprintf(stderr, "%s\n", message.c_str());
        LogError("%s", message.c_str());
        return 3;
    }
    QApplication app(argc, argv);
    return RunErrorReport(SystemReportServices());
}

}  // namespace

Role ChooseRole(int argc, char** argv)
{
    // Tested first because argv[1] is no usable string without a second argument. Later arguments
    // are not looked at here, and "-Run" is Invalid, as case counts.
    if (argc < 2)
        return Role::Supervisor;
    if (std::strcmp(argv[1], "-run") == 0)
        return Role::Worker;
    if (std::strcmp(argv[1], "-report") == 0)
        return Role::Report;
    return Role::Invalid;
}

int RunRole(int argc, char** argv)
{
    switch (ChooseRole(argc, argv)) {
    case Role::Supervisor:
        return RunSupervisorRole();
    case Role::Worker:
        return RunWorker(argc, argv);
    case Role::Report:
        return RunReportRole(argc, argv);
    case Role::Invalid:
        break;
    }
    // No sink is installed in this role: the line goes to "DefaultLog.log" here.
    LogError("Invlidate command line param.");
    return 2;
}
