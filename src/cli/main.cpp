// quorvex-cli: the converter for scripts and terminals.
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/caught_failure.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/global_options.h"
#include "cli/terminal.h"
#include "log/log.h"
#include "platform/process.h"

namespace {

int Dispatch(std::string_view command, std::vector<char*>& args)
{
    const int count = static_cast<int>(args.size());
    // Sub-commands see their own arguments: argv[0] is the command name.
    if (command == "convert")
        return RunConvert(count, args.data());
    if (command == "undo")
        return RunUndo(count, args.data());
    if (command == "drop-undo")
        return RunDropUndo(count, args.data());
    if (command == "to-ntfs")
        return RunToNtfs(count, args.data());
    if (command == "ls")
        return RunLs(count, args.data());
    return RunList(count, args.data());
}

int Help(int argc, char** argv)
{
    if (argc < 3) {
        PrintUsage(stdout);
        return kExitOk;
    }
    const CommandHelp* command = FindCommandHelp(argv[2]);
    if (!command) {
        std::fprintf(stderr, "quorvex-cli: unknown command '%s'\n", argv[2]);
        PrintUsage(stderr);
        return kExitUsage;
    }
    PrintCommandHelp(*command, stdout);
    return kExitOk;
}

int RunSubCommand(int argc, char** argv)
{
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string_view command = argv[1];
    if (command == "--version" || command == "-V") {
        std::printf("quorvex-cli %s\n", QUORVEX_VERSION);
        return kExitOk;
    }
    if (command == "-h" || command == "--help")
        return Help(1, argv);
    if (command == "help")
        return Help(argc, argv);
    const CommandHelp* help = FindCommandHelp(command);
    if (!help) {
        std::fprintf(stderr, "quorvex-cli: unknown command '%s'\n", argv[1]);
        PrintUsage(stderr);
        return kExitUsage;
    }

    std::vector<char*> args(argv + 1, argv + argc);
    const std::optional<GlobalOptions> options = TakeGlobalOptions(args);
    if (!options) {
        std::fprintf(stderr, "usage: quorvex-cli %.*s\n", static_cast<int>(help->synopsis.size()),
                     help->synopsis.data());
        return kExitUsage;
    }
    if (options->help) {
        PrintCommandHelp(*help, stdout);
        return kExitOk;
    }
    // A run that only reads leaves no file behind; one that writes keeps its log where the
    // program keeps its logs, never in the folder it was started from.
    if (options->logFile)
        SetDefaultLogFile(*options->logFile);
    else
        SetDefaultLogFile(CommandWrites(args) ? DefaultCliLogFile() : std::string());
    if (options->progressLines)
        SetProgressLines(true);
    return Dispatch(command, args);
}

}  // namespace

int main(int argc, char** argv)
{
    // Each command catches what it can say best; whatever still escapes one ends here as a
    // message and exit 1, never as an abort.
    try {
        Utf8Arguments arguments(argc, argv);
        UseUtf8Console();
        return RunSubCommand(arguments.Count(), arguments.Values());
    } catch (...) {
        return ReportCaughtFailure();
    }
}
