// Where the supervisor's "log.log", the crash dumps and the report archive live. Installed in
// a system folder (/usr/bin, /usr/local/bin, /opt/...), the program keeps them in the state
// directory: /var/log/quorvex (0700) for root, $XDG_STATE_HOME/quorvex (by default
// ~/.local/state/quorvex) for anyone else. Run from where it was built (any folder that is
// not a system folder), they go beside the executable when that folder is writable (and, for
// root, root's own); otherwise to the state directory too.
#pragma once

#include <string>

// The running executable's full path.
std::string ExecutableFilePath();

// The report directory, with a trailing '/'; made (0700) when it is the state directory.
// Empty when no directory is usable.
std::string ReportDirectory();

// True for a folder the system's packages own: the program there is installed.
bool IsSystemFolder(const std::string& directory);

// The state directory for root or for a user with these XDG_STATE_HOME and HOME values
// (either may be empty); empty when none can be named.
std::string StateDirectoryFor(bool root, const std::string& stateHome, const std::string& home);

// The archive: the executable's file name with its extension (if any) replaced by ".zip",
// in the report directory.
std::string ReportArchivePath(const std::string& directory);
