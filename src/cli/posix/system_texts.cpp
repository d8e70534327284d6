/*
 * Supplies the POSIX wording; including the header gives these const pointers external linkage.
 */
#include "cli/system_texts.h"

const char* const kPrivilegeHint = "Run it as root: sudo quorvex-cli list";
const char* const kDefaultLogHelp =
    "                     /var/log/quorvex/quorvex-cli.log as root; a dry run, ls and list keep none)\n";
