/*
 * Reads the words after argv[0] once, from left to right, setting a field for each accepted option
 * and giving up at the first word that does not fit.
 */
#include "cli/arguments.h"

#include <string_view>

#include "cli/terminal.h"

std::optional<Arguments> ParseArguments(int argc, char** argv, unsigned accepted)
{
    Arguments args;
    bool optionsEnded = false;
    bool haveTarget = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || !arg.starts_with("-")) {
            if (haveTarget)
                return std::nullopt;
            args.target = argv[i];
            haveTarget = true;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--yes" && (accepted & kTakesYes)) {
            args.yes = true;
        } else if (arg == "--dry-run" && (accepted & kTakesDryRun)) {
            args.dryRun = true;
        } else if (arg == "--keep-undo" && (accepted & kTakesKeepUndo)) {
            args.keepUndo = true;
        } else if (arg == "--partition" && (accepted & kTakesPartition) && i + 1 < argc) {
            // The increment consumes the number, so the loop does not take it for the target. A
            // --partition with no word after it falls through to the refusal.
            args.partition = ParsePositive(argv[++i]);
            if (!args.partition)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // An empty word passes the loop as a target and is refused here.
    if (!haveTarget || args.target.empty())
        return std::nullopt;
    return args;
}
