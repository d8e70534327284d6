/*
 * Turns a phase's fraction into `position + fraction * span` on the outer bar; AdvanceTo and
 * EndPhase move `position`.
 */
#include "convert/model/progress.h"

void ProgressInforAssist::SetFraction(float fraction)
{
    // Written so that NaN fails the test, like any value above 1.
    long double x = fraction;
    if (x <= 1.0L)
        target->SetFraction(static_cast<float>(x * span + position));
}

void ProgressInforAssist::SetText(const std::string& text)
{
    target->SetText(text);
}

void ProgressInforAssist::AdvanceTo(float value, const std::string& text)
{
    if (static_cast<double>(position) < static_cast<double>(value)) {
        target->SetFraction(value);
        target->SetText(text);
        position = value;
    }
}

void ProgressInforAssist::EndPhase()
{
    position = position + span;
    // With no span left, later fractions hold the bar at `position` until a new span is set.
    span = 0;
    target->SetFraction(position);
}
