// The execution page: its states, texts, progress line and the results of the conversion
// thread, with an engine double that converts nothing until the test lets it.
#include <gtest/gtest.h>

#include <QMessageBox>

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QPushButton>

#include "convert/undo/undo.h"
#include "convert/write/journal.h"
#include "ui/dlg_header.h"
#include "ui/execute_page.h"
#include "ui/result_event.h"
#include "ui/wizard_buttons.h"
#include "support/ui_support.h"

namespace {

using State = CExecuteProgressPage::State;

struct ExecWizard {
    // `setup` prepares the engine before the page plans with it.
    explicit ExecWizard(int direction = NtfsToFat32, const std::function<void(GatedEngine&)>& setup = {})
        : engine(std::make_shared<GatedEngine>()),
          log(std::make_shared<MessageLog>()),
          frame(TestServices(std::make_shared<FixedVolumes>(std::vector<VolumeInfo> {}), engine, log))
    {
        if (setup)
            setup(*engine);
        frame.show();
        frame.SetDirection(direction);
        page = new CExecuteProgressPage(&frame, "/dev/sdb1", "Data", 5ull << 30, 1536);
        frame.PushPage(page);
        Settle();
    }
    ~ExecWizard()
    {
        // Never leave a thread blocked in the double.
        engine->Release();
        ProcessUntil([this] { return !page || page->GetState() != State::Converting; });
    }
    bool TryClose()
    {
        QCloseEvent close;
        QApplication::sendEvent(&frame, &close);
        return close.isAccepted();
    }
    void Convert()
    {
        page->Buttons().next->click();
        Settle();
    }
    bool WaitFinished()
    {
        return ProcessUntil([this] { return page->GetState() == State::Finished; });
    }
    // The plan of the undo box has reported.
    bool WaitPlanned()
    {
        return ProcessUntil([this] { return page->UndoNote()->text() != "Working out the room it takes on FAT32..."; });
    }

    std::shared_ptr<GatedEngine> engine;
    std::shared_ptr<MessageLog> log;
    CMainFrame frame;
    CExecuteProgressPage* page;
};

TEST(ExecutePage, TextsOfEachDirectionBeforeConverting)
{
    const struct {
        int direction;
        const char* title;
        const char* subtitle;
        const char* tooltip;
    } cases[] = {
        {NtfsToFat32, "Convert NTFS to FAT32",
         "The program will convert this volume to FAT32, please click 'Convert' button.", "Click to convert NTFS to FAT32."},
        {FatToNtfs, "Convert FAT to NTFS",
         "The program will convert this volume to NTFS, please click 'Convert' button.",
         "Click to convert FAT/FAT32 to NTFS."},
    };
    for (const auto& c : cases) {
        ExecWizard w(c.direction);
        EXPECT_EQ(w.page->Header()->Title(), c.title);
        EXPECT_EQ(w.page->Header()->Subtitle(), c.subtitle);
        EXPECT_EQ(w.page->Buttons().next->text(), "&Convert >");
        EXPECT_EQ(w.page->Buttons().next->toolTip(), c.tooltip);
        EXPECT_EQ(w.page->GetState(), State::Ready);
        EXPECT_FALSE(w.page->ProgressBar()->isVisible());
        EXPECT_EQ(w.page->ProgressLine(), "");
        // What the plan adds follows (see before_convert_test.cpp).
        EXPECT_TRUE(w.page->TextBox()->toPlainText().startsWith(
            QString("\n%1 \n\t Device:\t/dev/sdb1 \n\t Volume Label:\tData \n\t Total Size:\t5.000 GB \n\t "
                    "Free Space:\t1.500 KB\n\n")
                .arg(c.title)));
        EXPECT_TRUE(w.TryClose());
    }
}

TEST(ExecutePage, LayoutAtTheMinimumSize)
{
    // The conversion to FAT32 gives the undo box and its note room under the summary; the
    // other direction has none.
    for (int direction : {NtfsToFat32, FatToNtfs}) {
        ExecWizard w(direction);
        const int undoArea = direction == NtfsToFat32 ? 82 : 0;
        EXPECT_EQ(w.page->TextBox()->geometry(), QRect(176, 56, 602 - 168 - 14, 453 - 56 - 126 - undoArea));
        EXPECT_EQ(w.page->ProgressBar()->geometry(), QRect(6, 453 - 120, 590, 29));
        EXPECT_EQ(w.page->UndoBox()->isVisible(), direction == NtfsToFat32);
        if (direction == NtfsToFat32) {
            EXPECT_EQ(w.page->UndoBox()->geometry(), QRect(176, 249, 420, 22));
            const QRect note = w.page->UndoNote()->geometry();
            EXPECT_EQ(note.top(), 271);
            EXPECT_LE(note.bottom(), 453 - 120);  // above the progress bar
        }
    }
}

TEST(ExecutePage, ConvertingThenFinished)
{
    ExecWizard w;
    w.Convert();
    ASSERT_TRUE(w.engine->WaitEntered());
    ASSERT_TRUE(ProcessUntil([&] { return w.page->ProgressBar()->value() == 50; }));

    // Converting: both buttons off, the bar and the progress line shown, closing refused.
    EXPECT_EQ(w.page->GetState(), State::Converting);
    EXPECT_FALSE(w.page->Buttons().next->isEnabled());
    EXPECT_FALSE(w.page->Buttons().back->isEnabled());
    EXPECT_TRUE(w.page->ProgressBar()->isVisible());
    EXPECT_EQ(w.page->StatusText(), "Converting...");
    EXPECT_TRUE(w.page->ProgressLine().startsWith("Elapsed Time: 00:00:0"));
    EXPECT_FALSE(w.TryClose());
    ASSERT_NE(w.page->CloseBox(), nullptr);
    EXPECT_EQ(w.page->CloseBox()->text(), "Convering is executing, please don't close.");
    EXPECT_TRUE(w.log->texts.empty());

    const struct {
        float fraction;
        const char* percent;
    } steps[] = {{0.0f, "0"}, {0.38f, "37"}, {0.5f, "50"}, {0.999f, "99"}, {1.0f, "100"}};  // truncated
    for (const auto& s : steps) {
        w.page->SetFraction(s.fraction);
        Settle();
        const QString line = w.page->ProgressLine();
        // The time remaining comes in between once a second has passed (see remaining_time_test).
        EXPECT_TRUE(line.contains(QRegularExpression(
            "^Elapsed Time: \\d\\d:\\d\\d:\\d\\d(        Time Remaining: \\d\\d:\\d\\d:\\d\\d)?        Total Progress: ")))
            << line.toStdString();
        EXPECT_TRUE(line.endsWith(QString("Total Progress: %1%").arg(s.percent))) << line.toStdString();
    }

    // Half done after a second or more: the time remaining stands beside the elapsed time.
    w.page->SetFraction(0.5f);
    EXPECT_TRUE(ProcessUntil([&] { return w.page->ProgressLine().contains("        Time Remaining: 00:"); }))
        << w.page->ProgressLine().toStdString();

    w.engine->Release();
    ASSERT_TRUE(w.WaitFinished());
    EXPECT_EQ(w.log->texts.back(), "Converting is successful!");
    EXPECT_TRUE(w.engine->releasedHandle);
    EXPECT_EQ(w.page->Buttons().next->text(), "&Finish !");
    EXPECT_EQ(w.page->Buttons().next->toolTip(), "The converting is end, clicking return to start page.");
    EXPECT_TRUE(w.page->Buttons().next->isEnabled());
    EXPECT_TRUE(w.page->Buttons().back->isEnabled());
    // The clock stops with the result: the line keeps the last elapsed time.
    const QString last = w.page->ProgressLine();
    QTest::qWait(1100);
    EXPECT_EQ(w.page->ProgressLine(), last);
    EXPECT_TRUE(w.TryClose());
}

TEST(ExecutePage, FailuresEndInTheFinishedStateWithTheirText)
{
    const std::string selfText =
        "The program self is running on the volume '/dev/sdb1' which will be converted,\n"
        "please put Quorvex installs to other volume and try again.";
    const std::string openText =
        "Opening the volume '/dev/sdb1' is failed, \nplease try to close the programs that is running on this volume.";
    const struct {
        const char* name;
        bool holdsExecutable;
        bool declineLock;
        std::string failure;
        std::string shown;
        bool locked;
        bool converted;
    } cases[] = {
        {"program self", true, false, "", selfText, false, false},
        {"lock declined", false, true, "", openText, true, false},
        {"engine refusal", false, false, "Compressed files cannot be converted.", "Compressed files cannot be converted.",
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExecWizard w;
        w.engine->holdsExecutable = c.holdsExecutable;
        w.engine->askQuestion = c.declineLock;
        w.log->answer = QMessageBox::No;
        w.engine->failure = c.failure;
        if (c.converted)
            w.engine->Release();
        w.Convert();
        ASSERT_TRUE(w.WaitFinished());
        ASSERT_FALSE(w.log->texts.empty());
        EXPECT_EQ(w.log->texts.back().toStdString(), c.shown);
        EXPECT_EQ(w.page->StatusText().toStdString(), c.shown);
        EXPECT_EQ(w.engine->locked, c.locked);
        EXPECT_EQ(w.engine->converted, c.converted);
        EXPECT_EQ(w.page->Buttons().next->text(), "&Finish !");
        EXPECT_TRUE(w.page->Buttons().back->isEnabled());
    }
}

TEST(ExecutePage, TheLockQuestionIsAskedOnTheUiThread)
{
    ExecWizard w;
    w.engine->askQuestion = true;
    w.log->answer = QMessageBox::Yes;
    w.engine->Release();
    w.Convert();
    ASSERT_TRUE(w.WaitFinished());
    EXPECT_EQ(w.log->texts, (std::vector<QString> {"busy?", "Converting is successful!"}));
    // A question, with the question's icon.
    EXPECT_EQ(w.log->icons, (std::vector<QMessageBox::Icon> {QMessageBox::Question, QMessageBox::Information}));
}

TEST(ExecutePage, WarningsOfThePlannedConversionAreAskedBeforeAnythingIsWritten)
{
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        ExecWizard w;
        w.engine->warnings = {"This conversion cannot be interrupted safely: take care."};
        w.log->answer = answer;
        w.engine->Release();
        w.Convert();
        ASSERT_TRUE(w.WaitFinished());
        ASSERT_EQ(w.log->texts.size(), 2u);
        EXPECT_EQ(w.log->texts[0].toStdString(),
                  "This conversion cannot be interrupted safely: take care.\n\nConvert this volume anyway?");
        EXPECT_EQ(w.log->texts[1].toStdString(),
                  answer == QMessageBox::Yes ? "Converting is successful!" : kCancelledMessage);
    }
}

TEST(ExecutePage, FilesWithUnreadablePartsEndInAWarningThatNamesThemNotInASuccess)
{
    ExecWizard w;
    w.engine->damaged = {"/Photos/IMG_0001.jpg", "/Music/a.mp3"};
    w.engine->Release();
    w.Convert();
    ASSERT_TRUE(w.WaitFinished());
    ASSERT_EQ(w.log->texts.size(), 1u);
    const std::string text = w.log->texts[0].toStdString();
    EXPECT_EQ(text, std::string(kDamagedText) + "\n\n/Photos/IMG_0001.jpg\n/Music/a.mp3");
    EXPECT_EQ(w.log->icons[0], QMessageBox::Warning);
    EXPECT_EQ(w.page->Buttons().next->text(), "&Finish !");
}

TEST(ExecutePage, AResultEventThatIsNeverDeliveredFreesItsFailure)
{
    // Run under LeakSanitizer: the failure must not leak.
    CResultEvent event(new SimpleException("lost"));
    std::unique_ptr<SimpleException> taken(CResultEvent(new SimpleException("taken")).Take());
    EXPECT_EQ(taken->message, "taken");
}

}  // namespace

namespace {

// A close refused while converting leaves a box; the conversion's end takes it away, so that
// after the result no stale box remains and the window closes at the first try.
TEST(ExecutePage, TheCloseQuestionGoesWhenTheConversionEnds)
{
    ExecWizard w;
    w.Convert();
    ASSERT_TRUE(w.engine->WaitEntered());
    EXPECT_FALSE(w.TryClose());
    EXPECT_FALSE(w.TryClose());  // a second try shows the same box again, not another one
    QPointer<QMessageBox> box = w.page->CloseBox();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(w.page->findChildren<QMessageBox*>().size(), 1);

    w.engine->Release();
    ASSERT_TRUE(w.WaitFinished());
    EXPECT_EQ(w.log->texts, (std::vector<QString> {"Converting is successful!"}));
    ASSERT_TRUE(ProcessUntil([&] { return box.isNull(); }));
    EXPECT_EQ(w.page->CloseBox(), nullptr);
    EXPECT_TRUE(w.TryClose());
}

}  // namespace

namespace {

// Every line of the summary holds its accented capitals inside its own box, in the page's
// font, so that repainting one line never cuts the dots of the next.
TEST(ExecutePage, SummaryLinesHoldTheirAccentedCapitals)
{
    ExecWizard w;
    auto* page = new CExecuteProgressPage(&w.frame, "/dev/sdb1", QString::fromUtf8("\xC3\x84RGER \xC3\x96L"), 1, 1);
    w.frame.PushPage(page);
    Settle();
    QTextDocument* document = page->TextBox()->document();
    const QFontMetrics metrics(page->TextBox()->font());
    const int accents = -metrics.tightBoundingRect(QString::fromUtf8("\xC3\x84\xC3\x96\xC3\x9C\xC3\x89\xC3\x85")).top();
    // Nothing of a line is drawn inside the box of the line above it, and its descenders stay
    // inside its own box.
    int checked = 0;
    qreal previousBottom = -1e9;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        if (!layout || layout->lineCount() == 0)
            continue;
        const QRectF box = document->documentLayout()->blockBoundingRect(block);
        const QTextLine line = layout->lineAt(0);
        const qreal baseline = layout->position().y() + line.y() + line.ascent();
        EXPECT_GE(baseline - accents, previousBottom - 0.5) << block.text().toStdString();
        EXPECT_LE(baseline + metrics.descent(), box.bottom() + 0.5) << block.text().toStdString();
        previousBottom = box.bottom();
        ++checked;
    }
    EXPECT_GE(checked, 5);
    EXPECT_TRUE(page->TextBox()->toPlainText().contains(QString::fromUtf8("Volume Label:\t\xC3\x84RGER \xC3\x96L")));
}

}  // namespace

namespace {

// The undo box is off until the user turns it on and shows the room the plan found; what it
// shows when Convert is clicked is what the engine is asked for, and converting fixes it.
TEST(ExecutePageUndo, OffByDefaultShowsItsRoomAndWhatItShowsReachesTheEngine)
{
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        ExecWizard w;
        ASSERT_TRUE(w.WaitPlanned());
        QCheckBox* box = w.page->UndoBox();
        EXPECT_FALSE(box->isChecked());
        EXPECT_TRUE(box->isEnabled());
        EXPECT_EQ(box->text(), "&Keep a way back to NTFS (NTFSUNDO.BIN, 12.40 MB)");
        EXPECT_TRUE(w.page->UndoNote()->text().contains("quorvex-cli undo"));
        if (keep)
            box->click();
        w.Convert();
        ASSERT_TRUE(w.engine->WaitEntered());
        EXPECT_FALSE(box->isEnabled());
        EXPECT_EQ(box->isChecked(), keep);
        w.engine->Release();
        ASSERT_TRUE(w.WaitFinished());
        EXPECT_EQ(w.engine->keptUndo, keep);
        // The room was on the page already: nothing more is asked before the first write, and
        // the end says how to go back.
        ASSERT_EQ(w.log->texts.size(), 1u);
        EXPECT_TRUE(w.log->texts[0].startsWith("Converting is successful!"));
        EXPECT_EQ(w.log->texts[0].contains("\u2018quorvex-cli undo /dev/sdb1\u2019"), keep) << w.log->texts[0].toStdString();
        EXPECT_FALSE(box->isEnabled());
    }
}

// A plan still scanning when the user moves on is stopped: Convert takes the volume only once
// the plan has let go of it, and Back leaves at once.
TEST(ExecutePageUndo, APlanStillRunningStopsForConvertAndForBack)
{
    for (bool convert : {true, false}) {
        SCOPED_TRACE(convert);
        ExecWizard w(NtfsToFat32, [](GatedEngine& e) { e.planSpins = true; });
        ASSERT_TRUE(ProcessUntil([&] { return w.engine->planRunning.load(); }));
        EXPECT_EQ(w.page->UndoNote()->text(), "Working out the room it takes on FAT32...");
        if (convert) {
            w.engine->Release();
            w.Convert();
            ASSERT_TRUE(w.WaitFinished());
            EXPECT_FALSE(w.engine->lockedWhilePlanning);
            EXPECT_EQ(w.log->texts, (std::vector<QString> {"Converting is successful!"}));
        } else {
            w.page->Buttons().back->click();
            ASSERT_TRUE(ProcessUntil([&] { return w.frame.Pages().size() == 1 && !w.engine->planRunning; }));
            w.page = nullptr;
        }
        EXPECT_TRUE(w.engine->planStopped);
    }
}

// A volume the plan says cannot keep an undo file: the box is off, cannot be turned on and
// says why. A volume that could not be planned (mounted, say): the box stays free, and the
// room is asked about before the first write once the conversion's own plan knows it.
TEST(ExecutePageUndo, RefusedOrUnplannedVolumes)
{
    const std::string refusal = "This volume has too little free space for the undo file.";
    {
        ExecWizard w(NtfsToFat32, [&](GatedEngine& e) { e.plan.undoRefusal = refusal; });
        ASSERT_TRUE(w.WaitPlanned());
        QCheckBox* box = w.page->UndoBox();
        EXPECT_FALSE(box->isEnabled());
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(box->text(), "&Keep a way back to NTFS (NTFSUNDO.BIN)");
        EXPECT_EQ(w.page->UndoNote()->text().toStdString(), refusal);
        w.engine->Release();
        w.Convert();
        ASSERT_TRUE(w.WaitFinished());
        EXPECT_FALSE(w.engine->keptUndo);
        EXPECT_EQ(w.log->texts, (std::vector<QString> {"Converting is successful!"}));
    }
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        const std::string busy = "the volume is in use (mounted, or held by a program)";
        ExecWizard w(NtfsToFat32, [&](GatedEngine& e) {
            e.planFailure = busy;
            e.planNotRun = true;
        });
        ASSERT_TRUE(w.WaitPlanned());
        QCheckBox* box = w.page->UndoBox();
        EXPECT_TRUE(box->isEnabled());
        EXPECT_EQ(box->text(), "&Keep a way back to NTFS (NTFSUNDO.BIN)");
        EXPECT_TRUE(w.page->UndoNote()->text().contains("shown before anything is written"));
        EXPECT_EQ(w.page->UndoNote()->toolTip().toStdString(), busy);
        box->click();
        w.log->answer = answer;
        w.engine->Release();
        w.Convert();
        ASSERT_TRUE(w.WaitFinished());
        ASSERT_EQ(w.log->texts.size(), 2u);
        EXPECT_EQ(w.log->texts[0], "The undo file NTFSUNDO.BIN will take 12.40 MB on FAT32.\n\nConvert this volume?");
        if (answer == QMessageBox::Yes)
            EXPECT_TRUE(w.log->texts[1].startsWith("Converting is successful!"));
        else
            EXPECT_EQ(w.log->texts[1].toStdString(), kCancelledMessage);
        // The box has learned its room from the conversion.
        EXPECT_EQ(box->text(), "&Keep a way back to NTFS (NTFSUNDO.BIN, 12.40 MB)");
    }
    // A volume used after an interrupted run: refused before Convert, in the words the
    // conversion would use.
    for (const char* used : {kVolumeUsedText, kUndoUsedText}) {
        ExecWizard w(NtfsToFat32, [&](GatedEngine& e) { e.planFailure = used; });
        ASSERT_TRUE(ProcessUntil([&] { return w.page->PlanRefused(); }));
        EXPECT_FALSE(w.page->Buttons().next->isEnabled());
        EXPECT_TRUE(w.page->SummaryText().contains(QString::fromUtf8(used))) << w.page->SummaryText().toStdString();
        w.engine->Release();
    }
}

}  // namespace
