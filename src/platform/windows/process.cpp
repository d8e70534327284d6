/*
 * Tells whether the process runs elevated, rebuilds its arguments as UTF-8 and switches the
 * console to UTF-8.
 */
#include "platform/process.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/system_text.h"

bool RunsPrivileged()
{
    HANDLE token = nullptr;
    // A token that cannot be opened or queried counts as not elevated.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation {};
    DWORD bytes = 0;
    const bool elevated = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &bytes) &&
                          elevation.TokenIsElevated != 0;
    ::CloseHandle(token);
    return elevated;
}

Utf8Arguments::Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide && count == argc) {
        for (int i = 0; i < count; ++i)
            texts.push_back(Utf8FromWide(wide[i]));
    } else {
        // The C runtime split it differently (it should not): its own words are kept.
        for (int i = 0; i < argc; ++i)
            texts.emplace_back(argv[i]);
    }
    if (wide)
        ::LocalFree(wide);
    // Pointers are taken only once texts is complete, since adding a string could move the earlier
    // ones.
    for (auto& text : texts)
        pointers.push_back(text.data());
    // The closing null mirrors argv[argc], for code that walks the list to its end.
    pointers.push_back(nullptr);
}

void UseUtf8Console()
{
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
}
