// What quorvex-cli shares between its commands: progress on stderr and yes/no questions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/progress.h"
#include "platform/byte_size.h"

// Progress on stderr: a redrawn bar with the status text on a terminal, one line per status
// change otherwise.
class TerminalProgress : public IProgressInfor {
public:
    TerminalProgress();
    ~TerminalProgress() override;
    void SetFraction(float fraction) override;
    void SetText(const std::string& text) override;
    // Ends the bar's line so that later messages start on a fresh one.
    void Finish();
    // The step text shown last, so that a caller does not say it a second time.
    const std::string& LastText() const { return text; }

private:
    void Redraw();
    void PrintLine();
    bool tty;
    bool lines;
    bool drawn = false;
    int lastPermille = -1;
    int spin = 0;
    std::chrono::steady_clock::time_point lastDraw {};
    float fraction = 0;
    std::string text;
    // Where the pace is measured from, for the time remaining.
    bool started = false;
    std::chrono::steady_clock::time_point startTime {};
    float startFraction = 0;
};

// Progress as machine-readable lines "PROGRESS <fraction> <step text>" on stderr, for front
// ends that wrap the command line (--progress=lines); set before the first TerminalProgress.
void SetProgressLines(bool lines);

// Asks on the terminal (stderr for the question, stdin for the answer); anything but y/yes,
// or no input at all, is No.
bool AskYesNo(const std::string& question);

// Parses "--partition N" style values; nullopt when not a positive number.
std::optional<int> ParsePositive(const char* text);

