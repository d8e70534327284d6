/*
 * Supplies the Windows wording for the privilege hint and the log-location help.
 */
#include "cli/system_texts.h"

const char* const kPrivilegeHint = "Run it from a command prompt opened with \"Run as administrator\".";
const char* const kDefaultLogHelp =
    "                     quorvex-cli.log beside quorvex-cli.exe; a dry run, ls and list keep none)\n";
