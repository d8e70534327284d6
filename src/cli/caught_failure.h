// The edge of every command: whatever a command throws ends as a message and exit 1. A damaged
// or forged volume, undo file or journal is refused; the program never crashes on one.
#pragma once

#include <string>

// What the user reads about the exception being handled; call it only inside a catch block.
std::string CaughtFailureText();

// Prints it to stderr and returns kExitFailed; the same, inside a catch block.
int ReportCaughtFailure();
