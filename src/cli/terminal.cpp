/*
 * Turns fraction and text updates into stderr output in one of three forms fixed at construction:
 * PROGRESS lines, a bar redrawn in place, or bare text lines. Both setters store their value
 * before printing, so a bar or PROGRESS line carries the latest of both. Finish ends an open bar
 * and restarts the pace, after which updates may draw again.
 */
#include "cli/terminal.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/remaining_time.h"

namespace {
// Copied by the TerminalProgress constructor, so a later change leaves existing objects as they
// are.
bool progressLines = false;
}  // namespace

void SetProgressLines(bool lines)
{
    progressLines = lines;
}

TerminalProgress::TerminalProgress() : tty(!progressLines && ::isatty(STDERR_FILENO) == 1), lines(progressLines) {}

TerminalProgress::~TerminalProgress()
{
    Finish();
}

void TerminalProgress::SetFraction(float f)
{
    fraction = f;
    if (lines) {
        // One line a tenth of a percent: enough for a bar, few enough for a pipe.
        const int permille = static_cast<int>(f * 1000.0f);
        if (permille != lastPermille) {
            lastPermille = permille;
            PrintLine();
        }
        return;
    }
    if (!tty)
        return;
    // A tenth of a percent is what the line shows; a step that moves less than that in a
    // while still turns the spinner, so a long step never looks stalled.
    const int permille = static_cast<int>(f * 1000.0f);
    const auto now = std::chrono::steady_clock::now();
    if (permille != lastPermille || now - lastDraw >= std::chrono::milliseconds(250)) {
        lastPermille = permille;
        Redraw();
    }
}

void TerminalProgress::SetText(const std::string& t)
{
    if (t == text)
        return;
    text = t;
    if (lines)
        PrintLine();
    else if (tty)
        Redraw();
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

void TerminalProgress::Redraw()
{
    constexpr int kWidth = 30;
    int filled = static_cast<int>(fraction * kWidth);
    // A negative precision would print the whole row of hashes, hence the bounds; 0.5 gives 15
    // hashes and 15 spaces.
    filled = filled < 0 ? 0 : filled > kWidth ? kWidth : filled;
    int permille = static_cast<int>(fraction * 1000.0f);
    permille = permille < 0 ? 0 : permille > 1000 ? 1000 : permille;
    spin = (spin + 1) % 4;
    const auto now = std::chrono::steady_clock::now();
    // A fraction that falls back starts the pace afresh, since the old start no longer lies behind
    // it.
    if (!started || fraction < startFraction) {
        started = true;
        startTime = now;
        startFraction = fraction;
    }
    const double elapsed = std::chrono::duration<double>(now - startTime).count();
    std::string left;
    // Without an estimate the text stays empty; 3725 seconds give 01:02:05.
    if (const auto seconds = RemainingSeconds(startFraction, fraction, elapsed)) {
        char clock[40];
        std::snprintf(clock, sizeof clock, " %02lld:%02lld:%02lld left", static_cast<long long>(*seconds / 3600),
                      static_cast<long long>(*seconds / 60 % 60), static_cast<long long>(*seconds % 60));
        left = clock;
    }
    // Returns to column one and erases the old line, so a shorter text leaves no remains.
    std::fprintf(stderr, "\r\033[K[%.*s%*s] %3d.%d%%%s %c %s", filled, "##############################", kWidth - filled,
                 "", permille / 10, permille % 10, left.c_str(), "|/-\\"[spin], text.c_str());
    std::fflush(stderr);
    lastDraw = std::chrono::steady_clock::now();
    drawn = true;
}

void TerminalProgress::PrintLine()
{
    float shown = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    std::fprintf(stderr, "PROGRESS %.3f %s\n", static_cast<double>(shown), text.c_str());
    std::fflush(stderr);
}

void TerminalProgress::Finish()
{
    // A second call prints nothing, so the destructor adds no newline unless a bar was drawn
    // since.
    if (drawn) {
        std::fputc('\n', stderr);
        drawn = false;
    }
    // A question may follow: the time the user takes to answer is no part of the pace.
    started = false;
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
    // Rejects empty text and trailing characters such as "12x"; strtol clamps on overflow, so a
    // huge number fails the 128 limit too.
    if (!*text || *end || v < 1 || v > 128)
        return std::nullopt;
    return static_cast<int>(v);
}

