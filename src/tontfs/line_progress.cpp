#include "tontfs/line_progress.h"

#include <cstdio>

namespace {

// Lines every this many percent: enough to see it move, few enough to read.
constexpr int kPercentStep = 5;

}  // namespace

void LineProgress::SetFraction(float fraction)
{
    if (!(fraction >= 0.0f))
        return;
    const int percent = fraction >= 1.0f ? 100 : static_cast<int>(fraction * 100.0f);
    if (percent / kPercentStep <= lastPercent / kPercentStep && lastPercent >= 0)
        return;
    lastPercent = percent;
    std::printf("%d percent completed.\n", percent);
    std::fflush(stdout);
}

void LineProgress::SetText(const std::string& text)
{
    if (text.empty() || text == lastText)
        return;
    lastText = text;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}
