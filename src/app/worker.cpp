#include "app/worker.h"

#include <QThread>
#include <cstdio>
#include <clocale>

#include "app/display_check.h"
#include "app/event_socket.h"
#include "app/messages.h"
#include "app/single_instance.h"
#include "app/test_hooks.h"
#include "log/log.h"
#include "crash/crash_filter.h"
#include "crash/report_paths.h"
#include "ui/quorvex_app.h"

namespace {

inline constexpr const char* kAlreadyRunning = "This program has been running!";

// The memory problem box, from whatever thread ran out of memory: a window only on the
// user-interface thread, else stderr.
void ShowMemoryProblem(const char* text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        ShowRoleMessage(text, QMessageBox::Warning);
        return;
    }
    std::fprintf(stderr, "%s\n", text);
}

}  // namespace

int RunWorker(int argc, char** argv)
{
    // 1. One worker at a time. Checked before the supervisor's block is attached: attaching
    // empties the block, which holds the running worker's last lines until the next drain.
    SingleInstanceLock lock(kWorkerLockName);
    if (lock.GetState() == SingleInstanceLock::State::AlreadyHeld) {
        ShowRoleMessage(kAlreadyRunning);
        return 1;
    }

    // 2. From here on every log line goes to the supervisor's block.
    InstallSharedMemoryLog();

    // Without a display Qt would end the process inside its start-up, after the crash filter
    // had made that a crash: say why in one line and end instead.
    if (const std::string problem = DisplayProblem(); !problem.empty()) {
        const std::string message = NoDisplayMessage(problem);
        std::fprintf(stderr, "%s\n", message.c_str());
        LogError("%s", message.c_str());
        return 3;
    }

    // 3. The crash filter.
    CrashFilterOptions crash;
    crash.crashEventName = kCrashEventName;
    crash.dumpDirectory = ReportDirectory();
    crash.showMemoryProblem = ShowMemoryProblem;
    InstallCrashExceptionFilter(crash);

    // 4./5. The application object (it also sets the settings' organisation name), then the
    // user's locale for the C runtime.
    CQuorvexApp app(argc, argv);
    std::setlocale(LC_ALL, "");

    test_hooks::ScheduleWorkerAction(lock);
    // 6. The main frame with the home page, and the event loop.
    return app.RunWizard();
}
