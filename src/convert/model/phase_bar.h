// The one bar of a conversion: each step of the phase table has the stretch its work gives
// it, and moves through it as its own work goes.
#pragma once

#include <string>

#include "convert/model/phase_table.h"
#include "core/progress.h"

class PhaseBar : public IProgressInfor {
public:
    explicit PhaseBar(IProgressInfor* sink_) : sink(sink_) {}

    // The work of every step. Called again once it is better known (after the plan): what the
    // bar has shown stays, and the rest of it is shared out anew by the work still to do.
    void Size(const PhaseWork& work);
    // Starts `phase` where the step before it ends (steps not taken are skipped) and shows its
    // text from the table, or `text` when given.
    void Enter(Phase phase);
    void Enter(Phase phase, const std::string& text);
    // The running step's own progress, 0 to 1; the bar never moves backwards, and a value
    // that is not a number in [0, 1] is dropped.
    void SetFraction(float fraction) override;
    void SetText(const std::string& text) override;
    // The whole bar, with the last text.
    void Finish(const std::string& text);

    // What the bar shows now (0 before anything was shown).
    double Shown() const { return shown < 0 ? 0 : shown; }

private:
    void Show(double value);
    void Spread(std::size_t phase, double start);

    IProgressInfor* sink;  // not owned; may be null
    PhaseWork work {};
    std::size_t current = 0;
    double from = 0;   // where the running step starts on the bar
    double width = 0;  // and how much of it it takes
    double done = 0;   // of the running step
    double shown = -1;
};
