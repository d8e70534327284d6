// The time remaining beside the bars: nothing before 5% and a second, then the pace so far.
#include <gtest/gtest.h>

#include "core/remaining_time.h"

namespace {

TEST(RemainingTime, AGuessOnlyOnceItMeansSomething)
{
    const struct {
        double from, fraction, elapsed;
        std::optional<std::int64_t> remaining;
    } cases[] = {
        {0, 0.04, 100, std::nullopt},   // under 5%
        {0, 0.5, 0.5, std::nullopt},    // under a second
        {0.3, 0.3, 10, std::nullopt},   // the bar has not moved since the clock started
        {0.5, 0.4, 10, std::nullopt},   // nor when it went back
        {0, 0.05, 5, 95},
        {0, 0.5, 60, 60},
        {0.2, 0.6, 40, 40},             // the pace since the clock started: 0.4 in 40 s
        {0, 1.0, 30, 0},
        {0, 1.5, 30, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.fraction << " " << c.elapsed);
        EXPECT_EQ(RemainingSeconds(c.from, c.fraction, c.elapsed), c.remaining);
    }
}

}  // namespace
