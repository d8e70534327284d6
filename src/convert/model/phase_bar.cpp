#include "convert/model/phase_bar.h"

#include <algorithm>

namespace {

double WorkFrom(const PhaseWork& work, std::size_t first)
{
    double sum = 0;
    for (std::size_t i = first; i < work.size(); ++i)
        sum += static_cast<double>(work[i]);
    return sum;
}

}  // namespace

void PhaseBar::Spread(std::size_t phase, double start)
{
    current = phase;
    done = 0;
    from = std::clamp(start, 0.0, 1.0);
    const double rest = WorkFrom(work, phase);
    width = rest > 0 ? (1 - from) * static_cast<double>(work[phase]) / rest : 0;
}

void PhaseBar::Size(const PhaseWork& work_)
{
    work = work_;
    // The running step keeps what it has done; what is left of it and of the later steps
    // shares the rest of the bar.
    const double at = Shown();
    const double left = static_cast<double>(work[current]) * (1 - done);
    const double rest = left + WorkFrom(work, current + 1);
    if (rest <= 0 || done >= 1) {
        from = at;
        width = 0;
        return;
    }
    width = (1 - at) * static_cast<double>(work[current]) / rest;
    from = at - done * width;
}

void PhaseBar::Enter(Phase phase)
{
    const char* text = kPhaseTable[static_cast<std::size_t>(phase)].text;
    Enter(phase, text ? text : std::string());
}

void PhaseBar::Enter(Phase phase, const std::string& text)
{
    const auto next = static_cast<std::size_t>(phase);
    // The step before ends here, wherever its own count got to.
    const double start = shown < 0 ? 0 : std::max(shown, from + width);
    if (shown >= 0 && next <= current)
        return;
    Spread(next, start);
    if (!text.empty())
        SetText(text);
    Show(from);
}

void PhaseBar::SetFraction(float fraction)
{
    // Written so that NaN fails the test.
    if (!(fraction >= 0.0f && fraction <= 1.0f))
        return;
    done = std::max(done, static_cast<double>(fraction));
    Show(from + done * width);
}

void PhaseBar::SetText(const std::string& text)
{
    if (sink)
        sink->SetText(text);
}

void PhaseBar::Finish(const std::string& text)
{
    done = 1;
    Show(1.0);
    SetText(text);
}

void PhaseBar::Show(double value)
{
    value = std::min(value, 1.0);
    if (value <= shown)
        return;
    shown = value;
    if (sink)
        sink->SetFraction(static_cast<float>(value));
}
