// The words every sub-command takes the same way: --yes, --dry-run, --partition N, --keep-undo, `--` to end
// the options, and exactly one TARGET.
#pragma once

#include <optional>
#include <string>

struct Arguments {
    bool yes = false;
    bool dryRun = false;
    bool keepUndo = false;
    std::optional<int> partition;
    std::string target;
};

// Which options a command takes.
enum ArgumentOption : unsigned {
    kTakesYes = 1u << 0,
    kTakesDryRun = 1u << 1,
    kTakesPartition = 1u << 2,
    kTakesKeepUndo = 1u << 3,
};

// argv[0] is the command's name. Nullopt for an option the command does not take, a bad
// partition number, no TARGET or more than one: the caller prints its usage.
std::optional<Arguments> ParseArguments(int argc, char** argv, unsigned accepted);
