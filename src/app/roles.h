// The one executable's three roles, chosen by the second argument (compared exactly):
// none -> supervisor, "-run" -> worker, "-report" -> error report.
#pragma once

enum class Role { Supervisor, Worker, Report, Invalid };

Role ChooseRole(int argc, char** argv);

// Runs the chosen role to its end; returns the process's exit code.
int RunRole(int argc, char** argv);
