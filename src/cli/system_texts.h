// The command line's texts that name the system's own ways: how to get the rights a volume
// needs, and where a run keeps its log.
#pragma once

// Follows "No volume could be opened: listing volumes needs administrator rights."
extern const char* const kPrivilegeHint;

// The second line of --log's help: where a run that writes keeps its log by default.
extern const char* const kDefaultLogHelp;
