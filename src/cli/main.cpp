// quorvex-cli: the converter for scripts and terminals.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/commands.h"

namespace {

// Goes to stderr for a usage error and for --help alike; the two differ in the exit code. The list
// is kept in step with the comparisons in main by hand.
void PrintUsage()
{
    std::fputs("usage: quorvex-cli COMMAND [OPTIONS] TARGET\n"
               "commands:\n"
               "  convert [--yes] [--dry-run] [--keep-undo] [--partition N] [--] TARGET\n"
               "                                 convert an NTFS volume to FAT32 in place; --keep-undo\n"
               "                                 leaves NTFSUNDO.BIN, the way back to NTFS\n"
               "  undo [--yes] [--dry-run] [--partition N] [--] TARGET\n"
               "                                 turn a FAT32 volume with NTFSUNDO.BIN back into NTFS\n"
               "  drop-undo [--yes] [--partition N] [--] TARGET\n"
               "                                 delete NTFSUNDO.BIN, giving its room to FAT32\n"
               "  to-ntfs [--yes] [--dry-run] [--partition N] [--] TARGET\n"
               "                                 convert a FAT12, FAT16 or FAT32 volume to NTFS in place\n"
               "  ls [--partition N] [--] TARGET\n"
               "                                 list every path of an NTFS volume\n"
               "  list                           list the volumes that can be converted\n",
               stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    // Without an argument argv[1] is a null pointer at best, and a string_view must not be built
    // from one, so this test comes first.
    if (argc < 2) {
        PrintUsage();
        return kExitUsage;
    }
    std::string_view command = argv[1];
    // Sub-commands see their own arguments: argv[0] is the command name.
    if (command == "convert")
        return RunConvert(argc - 1, argv + 1);
    // For `quorvex-cli undo --yes disk.img` argc is 4, and RunUndo gets 3 arguments, starting with
    // "undo".
    if (command == "undo")
        return RunUndo(argc - 1, argv + 1);
    if (command == "drop-undo")
        return RunDropUndo(argc - 1, argv + 1);
    if (command == "to-ntfs")
        return RunToNtfs(argc - 1, argv + 1);
    if (command == "ls")
        return RunLs(argc - 1, argv + 1);
    if (command == "list")
        return RunList(argc - 1, argv + 1);
    // Help is recognised here only as the first argument; after a command name it is passed on to
    // that command.
    if (command == "-h" || command == "--help") {
        PrintUsage();
        return kExitOk;
    }
    // The raw argument is printed because %s needs a terminated string. The message comes before
    // the usage text, and the exit code is the one for a usage error.
    std::fprintf(stderr, "quorvex-cli: unknown command '%s'\n", argv[1]);
    PrintUsage();
    return kExitUsage;
}
