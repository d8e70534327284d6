// What the execution page says before anything is written: a volume its background plan
// refuses is refused on the page (reason whole, Convert off, Back on); a volume it accepts
// shows what the conversion will do. Also how a run ends: the icon of its box and the bar.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include "ui/execute_page.h"
#include "ui/wizard_buttons.h"
#include "support/ui_support.h"

namespace {

using State = CExecuteProgressPage::State;

struct PlannedPage {
    PlannedPage(const std::function<void(GatedEngine&)>& setup, QString label = "Data", bool canUndo = false,
                int direction = NtfsToFat32)
        : engine(std::make_shared<GatedEngine>()),
          log(std::make_shared<MessageLog>()),
          frame(TestServices(std::make_shared<FixedVolumes>(std::vector<VolumeInfo> {}), engine, log))
    {
        if (setup)
            setup(*engine);
        frame.show();
        QApplication::setActiveWindow(&frame);
        frame.SetDirection(direction);
        page = new CExecuteProgressPage(&frame, "/dev/sdb1", label, 5ull << 30, 1ull << 30, canUndo);
        frame.PushPage(page);
        Settle();
    }
    ~PlannedPage()
    {
        engine->Release();
        ProcessUntil([this] { return !page || page->GetState() != State::Converting; });
    }
    // The plan has reported, whatever it found.
    bool WaitPlanned()
    {
        return ProcessUntil([this] { return page->PlanRefused() || page->SummaryText().contains("Undo File:"); });
    }
    bool WaitFinished()
    {
        return ProcessUntil([this] { return page->GetState() == State::Finished; });
    }

    std::shared_ptr<GatedEngine> engine;
    std::shared_ptr<MessageLog> log;
    CMainFrame frame;
    CExecuteProgressPage* page;
};

const char* const kHibernated =
    "Windows left this volume hibernated (Fast Startup); converting it would lose what Windows keeps in memory. "
    "Start Windows, shut it down fully (hold Shift while clicking Shut down), or turn off Fast Startup), or clear "
    "the hibernation with ntfsfix --clear-hiberfile only if you are sure nothing of it is needed.";

TEST(PlannedRefusal, TheReasonIsShownWholeConvertIsOffAndBackIsFocused)
{
    const std::string refusals[] = {
        kHibernated,
        "The file '/a/b.txt' contain Compressed or Encrypted attribute, please remove these attributes first.",
        "There is not enough free space on the volume to convert it to FAT32.",
    };
    for (const std::string& refusal : refusals) {
        SCOPED_TRACE(refusal);
        PlannedPage w([&](GatedEngine& e) { e.planFailure = refusal; });
        ASSERT_TRUE(w.WaitPlanned());
        ASSERT_TRUE(w.page->PlanRefused());
        EXPECT_TRUE(w.page->TextBox()->toPlainText().contains(QString::fromStdString(refusal)));
        EXPECT_TRUE(w.page->SummaryText().contains("This volume cannot be converted to FAT32 as it is:"));
        EXPECT_FALSE(w.page->Buttons().next->isEnabled());
        EXPECT_TRUE(w.page->Buttons().back->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), w.page->Buttons().back);
        EXPECT_FALSE(w.page->UndoBox()->isVisible());
        EXPECT_TRUE(w.log->texts.empty());
        EXPECT_FALSE(w.engine->locked);
        // Escape goes back without a Tab first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(ProcessUntil([&] { return w.frame.Pages().size() == 1; }));
        w.page = nullptr;
    }
}

// The refusal wraps inside the box: every line of its paragraph fits the box's width.
TEST(PlannedRefusal, ALongReasonWrapsInsideTheBox)
{
    PlannedPage w([](GatedEngine& e) { e.planFailure = kHibernated; });
    ASSERT_TRUE(w.WaitPlanned());
    QTextDocument* document = w.page->TextBox()->document();
    const qreal width = w.page->TextBox()->viewport()->width();
    bool found = false;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.text() != kHibernated)
            continue;
        found = true;
        QTextLayout* layout = block.layout();
        EXPECT_GT(layout->lineCount(), 1);
        for (int i = 0; i < layout->lineCount(); ++i)
            EXPECT_LE(layout->lineAt(i).naturalTextWidth(), width);
    }
    EXPECT_TRUE(found);
}

// A volume the plan could not read (mounted, say) is not refused: Convert stays on.
TEST(PlannedRefusal, AnUnreadableVolumeIsNoRefusal)
{
    PlannedPage w([](GatedEngine& e) {
        e.planFailure = "the volume is in use (mounted, or held by a program)";
        e.planNotRun = true;
    });
    ASSERT_TRUE(ProcessUntil([&] { return w.page->UndoNote()->text().contains("shown before anything is written"); }));
    EXPECT_FALSE(w.page->PlanRefused());
    EXPECT_TRUE(w.page->Buttons().next->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), w.page->Buttons().next);
}

TEST(PlannedSummary, SaysWhatTheConversionWillDo)
{
    const struct {
        const char* name;
        const char* label;           // as the list shows it
        const char* planLabel;       // as the engine's plan names it (its first 11 characters)
        const char* undoRefusal;
        bool interruptible;
        std::vector<QString> shown;
        std::vector<QString> notShown;
    } cases[] = {
        {"fine", "Data", "Data", "", true,
         {"Cluster Size:\t4096 bytes now, 32768 bytes on FAT32", "Undo File:\t12.40 MB on FAT32 when kept",
          "Interruption:\tsafe until the last step"},
         {"FAT32 Label:"}},
        {"long label", "Urlaubsfotos 2026", "Urlaubsfoto", "", false,
         {"FAT32 Label:\tUrlaubsfoto (shortened to 11 characters)", "Interruption:\tnot safe: "},
         {}},
        {"outside the code page", "Fotos \u2605", "Fotos \u2605", "no room", true,
         {"FAT32 Label:\tFotos _ (_ for what FAT32 cannot show)", "Undo File:\tcannot be kept (see below)"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlannedPage w(
            [&](GatedEngine& e) {
                e.plan.ntfsClusterBytes = 4096;
                e.plan.fatClusterBytes = 32768;
                e.plan.label = c.planLabel;
                e.plan.undoRefusal = c.undoRefusal;
                e.plan.interruptible = c.interruptible;
            },
            QString::fromUtf8(c.label));
        ASSERT_TRUE(w.WaitPlanned());
        const QString text = w.page->TextBox()->toPlainText();
        for (const QString& line : c.shown)
            EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
        for (const QString& line : c.notShown)
            EXPECT_FALSE(text.contains(line)) << line.toStdString();
        EXPECT_TRUE(w.page->Buttons().next->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), w.page->Buttons().next);
    }
}

// Failures show the critical icon, refusals the warning icon, successes the information icon;
// a run that stopped leaves no percentage beside "Finish !".
TEST(RunEnding, IconsAndTheBar)
{
    const struct {
        const char* name;
        std::function<void(GatedEngine&)> setup;
        QMessageBox::Icon icon;
        const char* line;  // how the progress line ends
    } cases[] = {
        {"success", [](GatedEngine&) {}, QMessageBox::Information, "Total Progress: 50%"},
        {"refused by the run's own plan", [](GatedEngine& e) { e.refusal = "There is not enough free space."; },
         QMessageBox::Warning, "Refused: nothing was written."},
        {"failed while writing", [](GatedEngine& e) { e.failure = "Writing sector 12 failed."; },
         QMessageBox::Critical, "Stopped before the end."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlannedPage w(c.setup);
        w.engine->Release();
        w.page->Buttons().next->click();
        ASSERT_TRUE(w.WaitFinished());
        ASSERT_FALSE(w.log->icons.empty());
        EXPECT_EQ(w.log->icons.back(), c.icon);
        EXPECT_TRUE(w.page->ProgressLine().endsWith(c.line)) << w.page->ProgressLine().toStdString();
        const bool stopped = c.icon != QMessageBox::Information;
        EXPECT_EQ(w.page->ProgressBar()->value(), stopped ? 0 : 50);
        EXPECT_EQ(w.page->ProgressBar()->isEnabled(), !stopped);
        if (stopped) {
            EXPECT_TRUE(w.page->TextBox()->toPlainText().contains(w.log->texts.back()));
        }
        // Enter finishes: the focus is on "Finish !".
        EXPECT_EQ(QApplication::focusWidget(), w.page->Buttons().next);
    }
}

// The conversion to NTFS asks first; on a volume that can be undone it says the way back ends.
TEST(FatToNtfsQuestion, AskedBeforeItStartsAndNamesTheLostWayBack)
{
    for (bool canUndo : {false, true}) {
        SCOPED_TRACE(canUndo);
        PlannedPage w({}, "CAMERA", canUndo, FatToNtfs);
        w.log->answer = QMessageBox::No;
        w.page->Buttons().next->click();
        Settle();
        ASSERT_EQ(w.log->texts.size(), 1u);
        EXPECT_TRUE(w.log->texts[0].startsWith("Convert /dev/sdb1 to NTFS now?"));
        EXPECT_EQ(w.log->texts[0].contains("that way back is lost"), canUndo);
        EXPECT_EQ(w.log->icons[0], QMessageBox::Question);
        // No: nothing started, Convert is there again.
        EXPECT_EQ(w.page->GetState(), State::Ready);
        EXPECT_TRUE(w.page->Buttons().next->isEnabled());
    }
}

}  // namespace
