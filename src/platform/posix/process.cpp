/*
 * Checks for effective root and copies the arguments into strings it owns.
 */
#include "platform/process.h"

#include <unistd.h>

bool RunsPrivileged()
{
    return ::geteuid() == 0;
}

Utf8Arguments::Utf8Arguments(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        texts.emplace_back(argv[i]);
    // Pointers wait until the last append, which could move the strings.
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
}

void UseUtf8Console() {}
