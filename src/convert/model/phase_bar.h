// The one bar of a conversion: each step of the phase table has the stretch its work gives
// it, and moves through it as its own work goes. Work on the device and work in memory are
// weighed by how long each has taken so far in this run, once there is enough of it to tell.
#pragma once

#include <array>
#include <string>

#include "convert/model/phase_table.h"
#include "core/progress.h"
#include "device/volume_device.h"


class PhaseBar : public IProgressInfor {
public:
    explicit PhaseBar(IProgressInfor* sink_) : sink(sink_) {}

    // The device whose clock measures the steps (not owned; null: both kinds of work weigh
    // the same, as the table gives them).
    void MeasureBy(const CVolumeDevice* clock_);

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

    // The work of every step as last sized.
    const PhaseWork& Work() const { return work; }

    // What each kind of work costs in this run, as measured so far: a step that splits its own
    // stretch weighs its parts by them.
    const WorkRates& Rates() const { return rates; }

    // What the bar shows now (0 before anything was shown).
    double Shown() const { return shown < 0 ? 0 : shown; }

private:
    // Each kind of work: the device's three, then memory.
    static constexpr std::size_t kKinds = kIoKindCount + 1;
    static constexpr std::size_t kCpu = kIoKindCount;
    // What the finished steps took and the work they were sized at, by kind.
    struct Measured {
        std::array<double, kKinds> seconds {};
        std::array<double, kKinds> work {};
    };

    void Show(double value);
    // Ends the running step: what it took goes into the rates and the log.
    void EndStep();
    void Spread(std::size_t phase, double start);
    // Shares the rest of the bar out again from where it stands, `doneAtShown` being how far
    // the running step had got when it was last shown.
    void Reshare(double doneAtShown);
    double Weight(std::size_t phase) const { return rates.Of(work.io[phase], work.cpu[phase]); }
    double WeightFrom(std::size_t first) const;
    // The work of `phase` by kind.
    std::array<double, kKinds> KindsOf(std::size_t phase) const;
    // The clock's readings by kind (memory: what the device's time leaves of the time gone by).
    std::array<double, kKinds> Clocks() const;
    // What was measured, with the running step as far as it got.
    Measured SoFar() const;
    // The rates from what was measured so far.
    void Learn(const Measured& m);

    IProgressInfor* sink;  // not owned; may be null
    const CVolumeDevice* clock = nullptr;
    PhaseWork work {};
    WorkRates rates;
    Measured measured;
    std::array<double, kKinds> entered {};  // the clocks when the running step began
    double learnedAt = 0;    // how far the running step had got when the rates were last worked out
    std::size_t current = 0;
    double from = 0;   // where the running step starts on the bar
    double width = 0;  // and how much of it it takes
    double done = 0;   // of the running step
    double shown = -1;
};
