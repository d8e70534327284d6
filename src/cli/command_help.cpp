/*
 * Prints the help texts and decides which command names exist, both from one constant table. The
 * program looks a name up with FindCommandHelp before it runs anything, then hands the entry to
 * PrintCommandHelp if help was asked for. PrintUsage walks the whole table in its order, and both
 * printers end with PrintCommonOptions. The dispatcher sends a known name it has no branch for to
 * `list`, so a new entry here needs a branch there too.
 */
#include "cli/command_help.h"
#include "cli/system_texts.h"

#include <array>
#include <string>

namespace {

// The size must match the number of entries: one too many does not compile, while one too few
// leaves a blank entry that an empty command name would match. Each options text ends its last
// line with a newline, since the printer adds none.
constexpr std::array<CommandHelp, 6> kCommands {{
    {"convert", "convert [--yes] [--dry-run] [--json] [--keep-undo] [--drop-stale-record] [--partition N] [--] TARGET",
     "convert an NTFS volume to FAT32 in place",
     "  --yes              ask nothing\n"
     "  --dry-run          scan and plan only: open the volume read-only, write nothing\n"
     "  --json             with --dry-run: what the confirmation shows, as JSON on stdout\n"
     "  --keep-undo        leave NTFSUNDO.BIN on the volume, the way back to NTFS\n"
     "  --drop-stale-record\n"
     "                     drop an out-of-date record of an interrupted conversion without asking\n"
     "  --partition N      the Nth partition of a whole-disk image or disk\n"},
    {"undo", "undo [--yes] [--dry-run] [--partition N] [--] TARGET",
     "turn a FAT32 volume with NTFSUNDO.BIN back into the NTFS volume it was",
     "  --yes              ask nothing\n"
     "  --dry-run          check the undo file and the volume, write nothing\n"
     "  --partition N      the Nth partition of a whole-disk image or disk\n"},
    {"drop-undo", "drop-undo [--yes] [--partition N] [--] TARGET",
     "delete NTFSUNDO.BIN, giving its room to FAT32 (the way back is lost)",
     "  --yes              ask nothing\n"
     "  --partition N      the Nth partition of a whole-disk image or disk\n"},
    {"to-ntfs", "to-ntfs [--yes] [--dry-run] [--partition N] [--] TARGET",
     "convert a FAT12, FAT16 or FAT32 volume to NTFS in place",
     "  --yes              ask nothing\n"
     "  --dry-run          read and plan only: open the volume read-only, write nothing\n"
     "  --partition N      the Nth partition of a whole-disk image or disk\n"},
    {"ls", "ls [--partition N] [--] TARGET", "list every path of an NTFS volume",
     "  --partition N      the Nth partition of a whole-disk image or disk\n"},
    {"list", "list [--json]", "list the volumes that can be converted (needs root)",
     "  --json             the same as JSON on stdout\n"},
}};

}  // namespace

// Matches the whole name and its case: "drop" does not find "drop-undo". The pointer leads into
// the constant table, so it stays valid for the whole run.
const CommandHelp* FindCommandHelp(std::string_view name)
{
    for (const CommandHelp& command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

void PrintUsage(std::FILE* to)
{
    std::fputs("usage: quorvex-cli COMMAND [OPTIONS] TARGET\n"
               "       quorvex-cli help [COMMAND]\n"
               "       quorvex-cli --version\n"
               "commands:\n",
               to);
    // Names are padded to ten characters: "ls" gets eight spaces, "drop-undo" one, and a name over
    // ten would push its summary out of line. The views are printed by length, which printf takes
    // as an int.
    for (const CommandHelp& command : kCommands)
        std::fprintf(to, "  %-10s %.*s\n", std::string(command.name).c_str(), static_cast<int>(command.summary.size()),
                     command.summary.data());
    std::fputs("options of every command:\n", to);
    PrintCommonOptions(to);
}

void PrintCommandHelp(const CommandHelp& command, std::FILE* to)
{
    std::fprintf(to, "usage: quorvex-cli %.*s\n%.*s\n", static_cast<int>(command.synopsis.size()),
                 command.synopsis.data(), static_cast<int>(command.summary.size()), command.summary.data());
    // A command without options of its own gets no empty "options:" heading.
    if (!command.options.empty()) {
        std::fputs("options:\n", to);
        std::fwrite(command.options.data(), 1, command.options.size(), to);
    }
    PrintCommonOptions(to);
}

void PrintCommonOptions(std::FILE* to)
{
    // This line opens a parenthesis that kDefaultLogHelp closes; that text also brings its own
    // indent and newline, as fputs adds neither.
    std::fputs("  --log FILE         keep the log in FILE (by default a run that writes logs to\n", to);
    std::fputs(kDefaultLogHelp, to);
    std::fputs("  --progress=lines   progress as lines \"PROGRESS <fraction> <step text>\" on stderr\n"
               "  -h, --help         show this help\n",
               to);
}
