// How a conversion spreads its phases over one progress bar.
#pragma once

#include <string>

#include "core/failure.h"
#include "core/progress.h"

// Maps the progress of one phase onto its own stretch of the bar; announced steps
// (AdvanceTo) never move the bar backwards.
class ProgressInforAssist : public IProgressInfor {
public:
    explicit ProgressInforAssist(IProgressInfor* target_) : target(target_) {}

    void SetFraction(float fraction) override;
    void SetText(const std::string& text) override;
    void AdvanceTo(float value, const std::string& text);

    // Closes a sector-driven phase: its end becomes the new start and the bar goes there.
    void EndPhase();

    float span = 0;
    float position = 0;
    IProgressInfor* target;
};

// One step's own 0-to-1 progress shown on a stretch [from, from + width] of an outer bar (which
// may be absent): the commit's flushes, writes and read-back each fill their part.
class ProgressStage : public IProgressInfor {
public:
    ProgressStage(IProgressInfor* outer_, float from_, float width_) : outer(outer_), from(from_), width(width_) {}
    void SetFraction(float fraction) override
    {
        if (outer && fraction >= 0.0f && fraction <= 1.0f)
            outer->SetFraction(from + fraction * width);
    }
    void SetText(const std::string& text) override
    {
        if (outer)
            outer->SetText(text);
    }

private:
    IProgressInfor* outer;
    float from;
    float width;
};
