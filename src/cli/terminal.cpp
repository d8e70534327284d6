#include "cli/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

TerminalProgress::TerminalProgress() : tty(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress()
{
    Finish();
}

void TerminalProgress::SetFraction(float f)
{
    fraction = f;
    int percent = static_cast<int>(f * 100.0f);
    if (tty && percent != lastPercent) {
        lastPercent = percent;
        Redraw();
    }
}

void TerminalProgress::SetText(const std::string& t)
{
    if (t == text)
        return;
    text = t;
    if (tty)
        Redraw();
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

void TerminalProgress::Redraw()
{
    constexpr int kWidth = 30;
    int filled = static_cast<int>(fraction * kWidth);
    filled = filled < 0 ? 0 : filled > kWidth ? kWidth : filled;
    std::fprintf(stderr, "\r\033[K[%.*s%*s] %3d%%  %s", filled, "##############################", kWidth - filled, "",
                 static_cast<int>(fraction * 100.0f), text.c_str());
    std::fflush(stderr);
    drawn = true;
}

void TerminalProgress::Finish()
{
    if (drawn) {
        std::fputc('\n', stderr);
        drawn = false;
    }
}

bool AskYesNo(const std::string& question)
{
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::fputc('\n', stderr);
        return false;
    }
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

std::optional<int> ParsePositive(const char* text)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 1 || v > 128)
        return std::nullopt;
    return static_cast<int>(v);
}
