// The time a run still needs, guessed from how fast it went so far, for the front ends' bars.
#pragma once

#include <cstdint>
#include <optional>

// Seconds still needed when the bar went from `fromFraction` to `fraction` in `elapsedSeconds`;
// nothing until 5% of the work is done and the bar has moved for a second, when a guess
// would be noise.
inline std::optional<std::int64_t> RemainingSeconds(double fromFraction, double fraction, double elapsedSeconds)
{
    constexpr double kFirstGuess = 0.05;
    const double done = fraction - fromFraction;
    if (fraction < kFirstGuess || fraction > 1 || done <= 0 || elapsedSeconds < 1)
        return std::nullopt;
    return static_cast<std::int64_t>(elapsedSeconds * (1 - fraction) / done + 0.5);
}
