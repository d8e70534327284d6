// The options every command takes the same way, taken out of the command's arguments before
// the command sees them: where the log goes and how progress is shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct GlobalOptions {
    std::optional<std::string> logFile;  // --log FILE
    bool progressLines = false;          // --progress=lines
    bool help = false;                   // -h / --help among the command's options
};

// Removes the global options from `args` (the command's name first; nothing after `--` is
// looked at). Nullopt for a global option without its value or an unknown --progress style.
std::optional<GlobalOptions> TakeGlobalOptions(std::vector<char*>& args);

// Whether the command, with these arguments, may write to its volume: only those keep a log
// unless --log asks for one.
bool CommandWrites(const std::vector<char*>& args);

// Where a run that writes keeps its log when --log names none: beside the executable in its
// build tree, /var/log/quorvex/ for root and $XDG_STATE_HOME/quorvex/ otherwise when installed.
// Empty when no folder is usable.
std::string DefaultCliLogFile();
