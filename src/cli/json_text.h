// The little JSON the command line prints for scripts (`list --json`, `convert --dry-run
// --json`): strings escaped as JSON requires, so a label or a path of any bytes stays valid.
#pragma once

#include <string>
#include <string_view>

// `text` (UTF-8) as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);
