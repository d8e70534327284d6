/*
 * Checks how ProgressInforAssist turns a phase's own fraction into an overall one before passing
 * it to its sink. A recording sink keeps what arrives in order, so each test sets position and
 * span by hand, makes its calls and reads back what got through.
 */
#include "convert/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class RecordingSink : public IProgressInfor {
public:
    void SetFraction(float f) override { fractions.push_back(f); }
    void SetText(const std::string& t) override { texts.push_back(t); }
    std::vector<float> fractions;
    std::vector<std::string> texts;
};

TEST(ProgressInforAssist, MapsAPhaseOntoItsStretchAndDropsWhatIsNotAtMostOne)
{
    RecordingSink sink;
    ProgressInforAssist assist(&sink);
    assist.span = 0.5f;
    assist.position = 0.4f;
    assist.SetFraction(0.5f);
    assist.SetFraction(1.5f);
    // NaN compares false with everything, so a filter written as "f > 1" would let it through.
    assist.SetFraction(std::nanf(""));
    ASSERT_EQ(sink.fractions.size(), 1u);
    // position + span * f = 0.4 + 0.5 * 0.5 = 0.65.
    EXPECT_FLOAT_EQ(sink.fractions[0], 0.65f);
}

TEST(ProgressInforAssist, AnnouncedStepsNeverMoveBackwards)
{
    RecordingSink sink;
    ProgressInforAssist assist(&sink);
    assist.position = 0.97f;
    assist.AdvanceTo(0.4f, "back");
    EXPECT_TRUE(sink.fractions.empty());

    // 0.02 + 0.36 in single precision is 0.380000025, just above 0.38f.
    assist.position = 0.02f;
    assist.span = 0.36f;
    assist.EndPhase();
    EXPECT_EQ(sink.fractions.back(), 0.02f + 0.36f);
    sink.fractions.clear();
    assist.AdvanceTo(0.38f, "same place");
    EXPECT_TRUE(sink.fractions.empty());
    EXPECT_TRUE(sink.texts.empty());

    assist.AdvanceTo(0.4f, "forward");
    EXPECT_EQ(sink.fractions, std::vector<float> {0.4f});
    EXPECT_EQ(sink.texts, std::vector<std::string> {"forward"});
    EXPECT_EQ(assist.position, 0.4f);
}

}  // namespace
