/*
 * Separates the shared options from a command's own arguments and judges whether a command line
 * may write to its volume. CommandWrites is meant for the list TakeGlobalOptions leaves behind:
 * before that, a log file named --dry-run would read as the option.
 */
#include "cli/global_options.h"

#include <string_view>

#include "crash/report_paths.h"

std::optional<GlobalOptions> TakeGlobalOptions(std::vector<char*>& args)
{
    GlobalOptions options;
    std::vector<char*> kept;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // The command's name is kept whatever it looks like, and after `--` even a target called
        // --help stays an argument.
        if (i == 0 || optionsEnded) {
            kept.push_back(args[i]);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            kept.push_back(args[i]);
        } else if (arg == "--log") {
            if (i + 1 >= args.size())
                return std::nullopt;
            // The next argument is taken as the file name whatever it looks like, and the
            // increment keeps the loop from seeing it again.
            options.logFile = args[++i];
        } else if (arg.starts_with("--log=")) {
            options.logFile = std::string(arg.substr(6));
        } else if (arg.starts_with("--progress=")) {
            if (arg.substr(11) != "lines")
                return std::nullopt;
            options.progressLines = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else {
            kept.push_back(args[i]);
        }
    }
    // Checked after the loop, so only the last --log counts.
    if (options.logFile && options.logFile->empty())
        return std::nullopt;
    // Replaced only on success; a nullopt return leaves the caller's list as it was.
    args = std::move(kept);
    return options;
}

bool CommandWrites(const std::vector<char*>& args)
{
    if (args.empty())
        return false;
    const std::string_view command = args[0];
    if (command != "convert" && command != "undo" && command != "drop-undo" && command != "to-ntfs")
        return false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--")
            break;
        if (arg == "--dry-run")
            return false;
    }
    return true;
}

std::string DefaultCliLogFile()
{
    const std::string directory = ReportDirectory();
    return directory.empty() ? std::string() : directory + "quorvex-cli.log";
}
