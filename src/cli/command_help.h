// The commands of quorvex-cli as the user reads about them: one synopsis and a few lines of
// options each, shared by the usage text, `help COMMAND` and `COMMAND --help`.
#pragma once

#include <cstdio>
#include <string_view>

struct CommandHelp {
    std::string_view name;
    std::string_view synopsis;  // after "quorvex-cli "
    std::string_view summary;   // one line
    std::string_view options;   // one option a line, indented; may be empty
};

// Nullptr for a name that is no command.
const CommandHelp* FindCommandHelp(std::string_view name);

// "usage: quorvex-cli COMMAND ..." with every command's synopsis and summary.
void PrintUsage(std::FILE* to);

// One command's synopsis, summary and options.
void PrintCommandHelp(const CommandHelp& command, std::FILE* to);

// The options every command takes, before its own (or after `help`).
void PrintCommonOptions(std::FILE* to);
