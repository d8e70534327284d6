// Seams for the process tests. Only the test build of the executable (quorvex_hooked,
// compiled with QUORVEX_TEST_HOOKS) reads these environment variables; in the shipped
// `quorvex` every function here is a no-op returning its default.
//
//   QUORVEX_TEST_WAKE_MS      the supervisor's wake-up interval instead of 5000 ms
//   QUORVEX_TEST_MESSAGES     file that receives each message box's text instead of a window
//   QUORVEX_TEST_REPORT_MARK  the -report role appends a line here and ends at once
//   QUORVEX_TEST_WORKERS      file each worker appends its pid to; the line number picks
//   QUORVEX_TEST_WORKER       ...the worker's action from this comma-separated list:
//                             exit:N, crash:N (log N lines first), log:N (log N lines,
//                             record the message "logged", hold), badalloc, restart:MS, hold
#pragma once

class SingleInstanceLock;

namespace test_hooks {

int WakeIntervalMs(int defaultMs);

// True when the message was recorded and must not be shown.
bool RecordMessage(const char* text);

// True when the report role is to be stood in for.
bool StandInForReport();

// Called by the worker once its application object exists: arranges the scripted action to
// run after the main frame is shown.
void ScheduleWorkerAction(SingleInstanceLock& workerLock);

}  // namespace test_hooks
