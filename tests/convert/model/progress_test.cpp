#include "convert/model/phase_bar.h"
#include "convert/model/progress.h"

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
    assist.SetFraction(std::nanf(""));
    ASSERT_EQ(sink.fractions.size(), 1u);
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

// The bar of a whole conversion: each step's stretch as wide as its share of the work.
namespace {

PhaseWork Work(std::uint64_t scan, std::uint64_t plan, std::uint64_t write, std::uint64_t readBack, std::uint64_t commit)
{
    return {{IoWork {scan}, IoWork {plan}, IoWork {write}, IoWork {readBack}, IoWork {commit}, IoWork {}}, {}};
}

struct BarCase {
    const char* name;
    PhaseWork work;
    // What happens, in order: a step entered (fraction < 0: `phase`) or its own progress.
    struct Event {
        Phase phase;
        float fraction;
        float shown;  // what the bar shows after it
    };
    std::vector<Event> events;
};

TEST(PhaseBar, EachStepTakesTheShareOfTheBarItsWorkGivesIt)
{
    const BarCase cases[] = {
        {"in proportion",
         Work(1, 0, 1, 0, 2),
         {{Phase::kScan, -1, 0.0f},
          {Phase::kScan, 0.5f, 0.125f},
          {Phase::kPlan, -1, 0.25f},
          {Phase::kWrite, -1, 0.25f},
          {Phase::kWrite, 1.0f, 0.5f},
          {Phase::kCommit, -1, 0.5f},
          {Phase::kCommit, 0.5f, 0.75f}}},
        // A step that ends before its count does leaves the rest of its stretch behind.
        {"a short step",
         Work(2, 0, 2, 0, 0),
         {{Phase::kScan, -1, 0.0f}, {Phase::kScan, 0.2f, 0.1f}, {Phase::kWrite, -1, 0.5f}, {Phase::kWrite, 0.5f, 0.75f}}},
        // Steps not taken (no read-back) are skipped; the bar never moves back, and what is
        // not a fraction is dropped.
        {"skipped and backwards",
         Work(1, 1, 1, 1, 1),
         {{Phase::kScan, -1, 0.0f},
          {Phase::kScan, 1.0f, 0.2f},
          {Phase::kScan, 0.5f, 0.2f},
          {Phase::kScan, 1.5f, 0.2f},
          {Phase::kScan, std::nanf(""), 0.2f},
          {Phase::kWrite, -1, 0.2f},
          {Phase::kCommit, -1, 0.2f + 0.8f / 3},
          {Phase::kCommit, 1.0f, 1.0f},
          {Phase::kScan, -1, 1.0f}}},
    };
    for (const BarCase& c : cases) {
        RecordingSink sink;
        PhaseBar bar(&sink);
        bar.Size(c.work);
        for (const auto& e : c.events) {
            if (e.fraction < 0)
                bar.Enter(e.phase);
            else
                bar.SetFraction(e.fraction);
            EXPECT_NEAR(bar.Shown(), e.shown, 1e-6) << c.name;
        }
        for (std::size_t i = 1; i < sink.fractions.size(); ++i)
            EXPECT_LT(sink.fractions[i - 1], sink.fractions[i]) << c.name;
    }
}

TEST(PhaseBar, BetterKnownWorkSharesOutOnlyWhatIsLeft)
{
    RecordingSink sink;
    PhaseBar bar(&sink);
    bar.Enter(Phase::kScan);
    bar.Size(Work(1, 0, 0, 0, 1));
    bar.SetFraction(0.5f);
    EXPECT_NEAR(bar.Shown(), 0.25, 1e-6);
    // Half the scan is left and the commit turns out three times as large: the 0.75 left
    // goes one part to the scan's half and six parts to the commit.
    bar.Size(Work(1, 0, 0, 0, 3));
    EXPECT_NEAR(bar.Shown(), 0.25, 1e-6);
    bar.SetFraction(1.0f);
    EXPECT_NEAR(bar.Shown(), 0.25 + 0.75 / 7, 1e-6);
    bar.Enter(Phase::kCommit);
    bar.SetFraction(0.5f);
    EXPECT_NEAR(bar.Shown(), 0.25 + 0.75 / 7 + 0.5 * 0.75 * 6 / 7, 1e-6);
    bar.Finish("done");
    EXPECT_EQ(sink.fractions.back(), 1.0f);
    // The texts of the steps, from the one table; a step without one keeps the last.
    EXPECT_EQ(sink.texts, (std::vector<std::string> {"Initialize NTFS directory struct...",
                                                     "Process the Fat Table in the FAT32.", "done"}));
}

TEST(CommitStretch, TheJournalAndBothFatsTakeTheirShareOfTheCommit)
{
    CommitWork work;
    work.fatBytes = 64 << 20;
    work.journal = true;
    // The device's work alone first.
    const WorkRates device {.cpu = 0};
    float end = 0;
    for (CommitStep step : {CommitStep::kFlushBefore, CommitStep::kJournal, CommitStep::kFats, CommitStep::kFlushAfter,
                            CommitStep::kReadBack}) {
        const Stretch s = CommitStretch(work, step, device);
        EXPECT_NEAR(s.from, end, 1e-6);
        end = s.from + s.width;
    }
    EXPECT_NEAR(end, 1.0f, 1e-6);
    // The FATs are written into the cache at half what reading them back costs, and the flush
    // after them writes them out to the medium at what reading them costs; the journal reads
    // and writes them more.
    const auto width = [&](CommitStep step, const WorkRates& rates) { return CommitStretch(work, step, rates).width; };
    EXPECT_NEAR(2 * width(CommitStep::kFats, device), width(CommitStep::kReadBack, device), 0.02);
    EXPECT_NEAR(width(CommitStep::kFlushAfter, device), width(CommitStep::kReadBack, device), 0.02);
    EXPECT_GT(width(CommitStep::kJournal, device), width(CommitStep::kFats, device));
    // On a device whose writes were measured ten times as dear as its reads, the writes of
    // the FATs take more of the commit than their read-back.
    const WorkRates dearWrites {.write = 10, .cpu = 0};
    EXPECT_GT(width(CommitStep::kFats, dearWrites), width(CommitStep::kReadBack, dearWrites));
    work.journal = false;
    EXPECT_EQ(width(CommitStep::kJournal, {}), 0.0f);
}

}  // namespace
