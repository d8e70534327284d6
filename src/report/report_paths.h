// Where the supervisor's "log.log", the crash dumps and the report archive live: beside the
// executable when that directory is writable (and, for root, root's own), otherwise the
// state directory ($XDG_STATE_HOME/quorvex, or /var/log/quorvex for root).
#pragma once

#include <string>

// The running executable's full path.
std::string ExecutableFilePath();

// The report directory, with a trailing '/'; made (0700) when it is the state directory.
// Empty when no directory is usable.
std::string ReportDirectory();

// The archive: the executable's file name with its extension (if any) replaced by ".zip",
// in the report directory.
std::string ReportArchivePath(const std::string& directory);
