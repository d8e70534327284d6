#include "convert/model/phase_bar.h"

#include <algorithm>

#include "device/volume_device.h"
#include "log/log.h"

namespace {

// Below this much work of a kind (in the table's units, a few milliseconds on a fast disk) its
// measured time says more about timer noise than about the device.
constexpr double kEnoughWork = 4.0 * 1024 * 1024;

}  // namespace

void PhaseBar::MeasureBy(const CVolumeDevice* clock_)
{
    clock = clock_;
    if (clock)
        entered = Clocks();
}

std::array<double, PhaseBar::kKinds> PhaseBar::Clocks() const
{
    std::array<double, kKinds> now {};
    double io = 0;
    for (std::size_t k = 0; k < kIoKindCount; ++k)
        io += now[k] = clock->IoSeconds(static_cast<IoKind>(k));
    now[kCpu] = clock->Now() - io;
    return now;
}

std::array<double, PhaseBar::kKinds> PhaseBar::KindsOf(std::size_t phase) const
{
    const IoWork& io = work.io[phase];
    return {static_cast<double>(io.read), static_cast<double>(io.readBack), static_cast<double>(io.write),
            static_cast<double>(io.flush), static_cast<double>(work.cpu[phase])};
}

double PhaseBar::WeightFrom(std::size_t first) const
{
    double sum = 0;
    for (std::size_t i = first; i < kPhaseCount; ++i)
        sum += Weight(i);
    return sum;
}

PhaseBar::Measured PhaseBar::SoFar() const
{
    Measured m = measured;
    if (!clock)
        return m;
    const auto now = Clocks();
    const auto kinds = KindsOf(current);
    for (std::size_t k = 0; k < kKinds; ++k) {
        m.seconds[k] += std::max(0.0, now[k] - entered[k]);
        m.work[k] += kinds[k] * done;
    }
    return m;
}

void PhaseBar::Learn(const Measured& m)
{
    learnedAt = done;
    const auto known = [&](std::size_t k) { return m.work[k] >= kEnoughWork; };
    const auto rate = [&](std::size_t k) { return m.seconds[k] / std::max(m.work[k], 1.0); };
    // A kind of the device's with too little work done yet goes at the dearest of those
    // measured: a read from the medium costs what the flush that wrote it did, not what a read
    // the cache answered did, and a bar that is slow at first catches up instead of standing
    // still near its end. Memory goes at the device's rate until it is known, and the other
    // way round.
    double ioSeconds = 0, ioWork = 0, dearest = 0;
    for (std::size_t k = 0; k < kIoKindCount; ++k) {
        ioSeconds += m.seconds[k];
        ioWork += m.work[k];
        if (known(k))
            dearest = std::max(dearest, rate(k));
    }
    const bool ioKnown = ioWork >= kEnoughWork;
    if (!ioKnown && !known(kCpu))
        return;
    const double cpuRate = known(kCpu) ? rate(kCpu) : ioSeconds / std::max(ioWork, 1.0);
    const double otherIo = dearest > 0 ? dearest : ioKnown ? ioSeconds / ioWork : cpuRate;
    const auto io = [&](std::size_t k) { return known(k) ? rate(k) : otherIo; };
    const WorkRates next {io(0), io(1), io(2), io(3), cpuRate};
    // All measured as nothing (a clock that did not move): the table's weights stand.
    if (next.Of({1, 1, 1, 1}, 1) > 0)
        rates = next;
}

void PhaseBar::Spread(std::size_t phase, double start)
{
    current = phase;
    done = 0;
    learnedAt = 0;
    from = std::clamp(start, 0.0, 1.0);
    const double rest = WeightFrom(phase);
    width = rest > 0 ? (1 - from) * Weight(phase) / rest : 0;
}

void PhaseBar::Size(const PhaseWork& work_)
{
    work = work_;
    Reshare(done);
}

void PhaseBar::Reshare(double doneAtShown)
{
    // The running step keeps what it had done when the bar last moved; what is left of it and
    // of the later steps shares the rest of the bar.
    const double at = Shown();
    const double left = Weight(current) * (1 - doneAtShown);
    const double rest = left + WeightFrom(current + 1);
    if (rest <= 0 || doneAtShown >= 1) {
        from = at;
        width = 0;
        return;
    }
    width = (1 - at) * Weight(current) / rest;
    from = at - doneAtShown * width;
}

void PhaseBar::Enter(Phase phase)
{
    const char* text = kPhaseTable[static_cast<std::size_t>(phase)].text;
    Enter(phase, text ? text : std::string());
}

void PhaseBar::EndStep()
{
    // Whatever the step reported, it has ended.
    done = 1;
    const Measured before = measured;
    measured = SoFar();
    Learn(measured);
    // For whoever tunes the table: the step's times against its work.
    const auto took = [&](std::size_t k) { return measured.seconds[k] - before.seconds[k]; };
    const auto mib = [&](std::size_t k) { return (measured.work[k] - before.work[k]) / 1048576.0; };
    LogInfo("the bar: %s took %.3f s reading %.1f MiB, %.3f s reading back %.1f MiB, %.3f s writing %.1f MiB, "
            "%.3f s flushing %.1f MiB and %.3f s in memory for %.1f MiB",
            kPhaseTable[current].name, took(0), mib(0), took(1), mib(1), took(2), mib(2), took(3), mib(3), took(kCpu),
            mib(kCpu));
}

void PhaseBar::Enter(Phase phase, const std::string& text)
{
    const auto next = static_cast<std::size_t>(phase);
    // The step before ends here, wherever its own count got to.
    const double start = shown < 0 ? 0 : std::max(shown, from + width);
    if (shown >= 0 && next <= current)
        return;
    if (shown >= 0 && clock)
        EndStep();
    if (clock)
        entered = Clocks();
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
    const double shownAt = done;
    done = std::max(done, static_cast<double>(fraction));
    // Every twentieth of a step, the rest of the bar is shared out again by the rates measured
    // up to here: a step that takes longer than its work said slows what is left of the bar.
    if (clock && done - learnedAt >= 0.05) {
        Learn(SoFar());
        Reshare(shownAt);
    }
    Show(from + done * width);
}

void PhaseBar::SetText(const std::string& text)
{
    if (sink)
        sink->SetText(text);
}

void PhaseBar::Finish(const std::string& text)
{
    // The last step's times go to the log as every other step's do.
    if (shown >= 0 && clock)
        EndStep();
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
