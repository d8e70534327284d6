// Whether the window system Qt is about to use can be reached. Qt ends the process inside
// its start-up when it cannot open a display; the worker and the report ask first, so that
// they can say so in one line and end, rather than crash with nobody to see the report.
#pragma once

#include <string>

// Empty when a display is usable (or the platform needs none, as offscreen does); otherwise
// why not, e.g. "cannot open the X display \":99\"".
std::string DisplayProblem();

// The one line the user reads: "quorvex: no usable display (...); ...".
std::string NoDisplayMessage(const std::string& problem);
