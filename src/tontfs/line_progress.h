// Progress as lines on standard output, for a reader at the other end of a pipe (the wizard's
// text box) as much as for a terminal: each step once, and the percentage when it grows.
#pragma once

#include <string>

#include "core/progress.h"

class LineProgress : public IProgressInfor {
public:
    void SetFraction(float fraction) override;
    void SetText(const std::string& text) override;

private:
    int lastPercent = -1;
    std::string lastText;
};
