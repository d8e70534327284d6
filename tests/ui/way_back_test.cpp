// The way back in the wizard: on the conversion to NTFS of a volume marked "can be undone",
// "Back to NTFS" runs the undo through the engine with the bar and a question first, and the
// undo file can be dropped from the same place; other volumes are offered neither.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include "ui/execute_page.h"
#include "ui/wizard_buttons.h"
#include "support/ui_support.h"

namespace {

using State = CExecuteProgressPage::State;

// Puts the execution page into a real main frame without walking the earlier wizard steps: the
// volume list is empty and the page is pushed directly. The engine and the log are shared with the
// frame's services, so a test can set an answer or read results while the page is using them.
struct UndoWizard {
    UndoWizard(int direction, bool canUndo)
        : engine(std::make_shared<GatedEngine>()),
          log(std::make_shared<MessageLog>()),
          frame(TestServices(std::make_shared<FixedVolumes>(std::vector<VolumeInfo> {}), engine, log))
    {
        frame.show();
        // QApplication::focusWidget() reports a widget only while the application has an active
        // window, and the undo test ends by checking the focus.
        QApplication::setActiveWindow(&frame);
        frame.SetDirection(direction);
        page = new CExecuteProgressPage(&frame, "/dev/sdb1", "BACK", 1ull << 30, 1ull << 29, canUndo);
        frame.PushPage(page);
        Settle();
    }
    // A failed ASSERT can leave a run still held by the engine. Releasing it and processing events
    // until the page leaves Converting lets the run end before the members are destroyed, the
    // frame first and the engine last.
    ~UndoWizard()
    {
        engine->Release();
        ProcessUntil([this] { return page->GetState() != State::Converting; });
    }

    std::shared_ptr<GatedEngine> engine;
    std::shared_ptr<MessageLog> log;
    CMainFrame frame;
    CExecuteProgressPage* page;
};

TEST(WayBack, OfferedOnlyOnTheConversionToNtfsOfAVolumeThatCanBeUndone)
{
    // The third case shows that the mark alone is not enough: with canUndo true but the direction
    // NtfsToFat32, neither button may appear.
    const struct {
        int direction;
        bool canUndo;
        bool offered;
    } cases[] = {{FatToNtfs, true, true}, {FatToNtfs, false, false}, {NtfsToFat32, true, false}};
    for (const auto& c : cases) {
        // The flag adds 0 or 1 to ten times the direction, so each case gets its own trace number.
        SCOPED_TRACE(c.direction * 10 + c.canUndo);
        UndoWizard w(c.direction, c.canUndo);
        EXPECT_EQ(w.page->UndoButton()->isVisible(), c.offered);
        EXPECT_EQ(w.page->DropButton()->isVisible(), c.offered);
        if (c.offered) {
            EXPECT_EQ(w.page->UndoButton()->text(), "Back to &NTFS");
            EXPECT_TRUE(w.page->UndoNote()->isVisible());
            // The way back sits between the summary and the bar, overlapping neither.
            EXPECT_GE(w.page->UndoButton()->y(), w.page->TextBox()->geometry().bottom());
            // QRect::bottom() is y + height - 1, the last row inside the widget: a note at y 100
            // that is 20 high has bottom 119, and the bar may start at 120.
            EXPECT_LT(w.page->UndoNote()->geometry().bottom(), w.page->ProgressBar()->y());
        }
    }
}

TEST(WayBack, TheUndoAsksRunsWithTheBarAndEndsInNtfsAgain)
{
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer);
        UndoWizard w(FatToNtfs, true);
        // The reply must be in place before the click, because the click is what brings up the
        // question.
        w.log->answer = answer;
        w.page->UndoButton()->click();
        ASSERT_TRUE(ProcessUntil([&] { return !w.log->texts.empty(); }));
        EXPECT_EQ(w.log->texts[0], "Turn this volume back into NTFS?");
        if (answer == QMessageBox::Yes) {
            // The bar stays at 50 while the engine is held, so the checks of the running page
            // belong here, before Release().
            ASSERT_TRUE(ProcessUntil([&] { return w.page->ProgressBar()->value() == 50; }));
            EXPECT_TRUE(w.page->ProgressBar()->isVisible());
            EXPECT_TRUE(w.page->ProgressLine().startsWith("Elapsed Time: "));
            EXPECT_FALSE(w.page->Buttons().back->isEnabled());
            EXPECT_FALSE(w.page->DropButton()->isEnabled());
        }
        w.engine->Release();
        ASSERT_TRUE(ProcessUntil([&] { return w.page->GetState() == State::Finished; }));
        // Refusing leads to Finished with a second message too, so the count is 2 for both
        // answers; it is asserted because texts[1] is read below.
        ASSERT_EQ(w.log->texts.size(), 2u);
        EXPECT_EQ(w.engine->undone, answer == QMessageBox::Yes);
        // The undo is a run of its own and must not pass through the engine's ordinary conversion.
        EXPECT_FALSE(w.engine->converted);
        if (answer == QMessageBox::Yes) {
            EXPECT_EQ(w.log->texts[1], "NTFS again, every file as it was");
            EXPECT_EQ(w.log->icons[1], QMessageBox::Information);
        } else {
            EXPECT_EQ(w.log->texts[1], "The undo was cancelled; nothing was written.");
        }
        EXPECT_EQ(w.page->Buttons().next->text(), "&Finish !");
        EXPECT_EQ(QApplication::focusWidget(), w.page->Buttons().next);
    }
}

TEST(WayBack, DroppingTheUndoFileAsksFirstAndTakesTheWayBackAway)
{
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer);
        UndoWizard w(FatToNtfs, true);
        w.log->answer = answer;
        // Measured before the click, since the summary grows into the room that the removed
        // buttons leave.
        const int summaryHeight = w.page->TextBox()->height();
        w.page->DropButton()->click();
        Settle();
        ASSERT_FALSE(w.log->texts.empty());
        EXPECT_EQ(w.log->texts[0], "Delete NTFSUNDO.BIN? The volume can then no longer be turned back into NTFS.");
        EXPECT_EQ(w.engine->dropped, answer == QMessageBox::Yes);
        EXPECT_EQ(w.page->UndoButton()->isVisible(), answer == QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            ASSERT_EQ(w.log->texts.size(), 2u);
            EXPECT_EQ(w.log->texts[1], "NTFSUNDO.BIN was deleted: 12.40 MB are free on FAT32 again.");
            EXPECT_GT(w.page->TextBox()->height(), summaryHeight);
        }
        // The page stays ready to convert.
        EXPECT_EQ(w.page->GetState(), State::Ready);
        EXPECT_TRUE(w.page->Buttons().next->isEnabled());
    }
}

}  // namespace
