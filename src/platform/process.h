// What the running program learns from the system about itself: its rights, its arguments in
// UTF-8 and a console that shows UTF-8.
#pragma once

#include <string>
#include <vector>

// Root, or on Windows a member of the administrators whose token is elevated.
bool RunsPrivileged();

// The command line in UTF-8. On Windows argv comes in the ANSI code page, which loses every
// character outside it; the wide command line is read again instead.
class Utf8Arguments {
public:
    Utf8Arguments(int argc, char** argv);
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

    int Count() const { return static_cast<int>(texts.size()); }
    // argv-style: Count() pointers and a null one after them.
    char** Values() { return pointers.data(); }

private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

// Makes the console show the UTF-8 the program prints (a terminal on Linux already does).
void UseUtf8Console();
