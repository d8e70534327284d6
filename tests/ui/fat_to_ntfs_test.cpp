// The FAT-to-NTFS execution page with a stand-in converter first on PATH: the converter's
// output in the text box, the label typed into it, the result shown, and the finished state
// in every case; never a progress bar.
#include <gtest/gtest.h>

#include <QMessageBox>

#include <QCloseEvent>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include "support/stand_in_converter.h"
#include "sysconv/system_converter.h"
#include "ui/execute_page.h"
#include "ui/wizard_buttons.h"
#include "support/ui_support.h"

namespace {

using State = CExecuteProgressPage::State;

struct FatWizard {
    explicit FatWizard(bool canUndo = false)
        : engine(std::make_shared<GatedEngine>()),
          log(std::make_shared<MessageLog>()),
          frame(TestServices(std::make_shared<FixedVolumes>(std::vector<VolumeInfo> {}), engine, log))
    {
        frame.show();
        frame.SetDirection(FatToNtfs);
        page = new CExecuteProgressPage(&frame, "/dev/sdz9", "Data", 5ull << 30, 1536, canUndo);
        frame.PushPage(page);
        Settle();
        summary = page->TextBox()->toPlainText();
    }
    ~FatWizard() { ProcessUntil([this] { return page->GetState() != State::Converting; }); }
    bool TryClose()
    {
        QCloseEvent close;
        QApplication::sendEvent(&frame, &close);
        return close.isAccepted();
    }
    // The output the page has shown after the summary.
    QString Output() const { return page->TextBox()->toPlainText().mid(summary.size()); }
    // The progress bar and the progress line never appear in this direction.
    bool ProgressShown() const { return page->ProgressBar()->isVisible() || !page->ProgressLine().isEmpty(); }
    // Something is drawn where the notes go: below the text box, left of its right edge.
    bool NotesDrawn()
    {
        const QImage shot = page->grab().toImage();
        const QRect box = page->TextBox()->geometry();
        const QRect notes(6, box.y() + box.height() + 16, box.x() + box.width() - 6, 57);
        const QRgb background = shot.pixel(notes.topLeft());
        for (int y = notes.top(); y <= notes.bottom(); ++y)
            for (int x = notes.left(); x <= notes.right(); ++x)
                if (shot.pixel(x, y) != background)
                    return true;
        return false;
    }

    std::shared_ptr<GatedEngine> engine;
    std::shared_ptr<MessageLog> log;
    CMainFrame frame;
    CExecuteProgressPage* page;
    QString summary;
};

TEST(FatToNtfsPage, FollowsTheConverterToTheFinishedState)
{
    const QString e = QString::fromUtf8("\xC3\xA9");
    const struct {
        const char* name;
        StandInPlan plan;  // std::nullopt-like: an empty bursts list and code -1 means "no converter"
        bool onPath;
        QString output;
        QString shown;
        std::string input;
    } cases[] = {
        {"success", {{"Phase 1\n", "Phase 2\r\n"}, 0}, true, "Phase 1\nPhase 2\n", "Converting is successful!",
         "Data\r\n"},
        {"failure", {{"Cannot convert.\n"}, 1}, true, "Cannot convert.\n", kConvertingFailedText, "Data\r\n"},
        {"silent success", {{}, 0}, true, "", "Converting is successful!", ""},
        {"more than 8191 characters in one read", {{std::string(6000, 'a') + std::string(6000, 'b'), "!"}, 0}, true,
         QString(6000, 'a') + QString(2191, 'b') + "!", "Converting is successful!", "Data\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<StandInConverter> converter;
        std::unique_ptr<NoConverterOnPath> none;
        if (c.onPath)
            converter = std::make_unique<StandInConverter>(c.plan);
        else
            none = std::make_unique<NoConverterOnPath>();
        FatWizard w;
        EXPECT_TRUE(w.NotesDrawn());
        w.page->Buttons().next->click();
        ASSERT_TRUE(ProcessUntil([&] {
            EXPECT_FALSE(w.ProgressShown());
            return w.page->GetState() == State::Finished;
        }));
        // The question first (see before_convert_test.cpp), then the end.
        ASSERT_EQ(w.log->texts.size(), 2u);
        EXPECT_EQ(w.log->texts[1], c.shown);
        EXPECT_EQ(w.Output(), c.output);
        EXPECT_EQ(w.page->Buttons().next->text(), "&Finish !");
        EXPECT_TRUE(w.page->Buttons().next->isEnabled());
        EXPECT_TRUE(w.page->Buttons().back->isEnabled());
        EXPECT_FALSE(w.ProgressShown());
        EXPECT_TRUE(w.NotesDrawn());
        EXPECT_FALSE(w.engine->locked);  // the NTFS-to-FAT32 engine is not involved
        if (converter) {
            EXPECT_EQ(converter->Arguments(),
                      (std::vector<std::string> {"--force-unmount", "--", "/dev/sdz9"}));
            EXPECT_EQ(converter->Input(), c.input);
        }
    }
}

// Without the converter nothing ran: the user is told what is missing, in the box and in the
// text box, and the page stays ready for another try, which then converts.
TEST(FatToNtfsPage, AMissingConverterIsNamedAndThePageStaysReady)
{
    FatWizard w;
    {
        NoConverterOnPath none;
        w.page->Buttons().next->click();
        ASSERT_TRUE(ProcessUntil([&] { return w.log->texts.size() == 2; }));
    }
    Settle();
    ASSERT_EQ(w.log->texts.size(), 2u);
    const QString shown = w.log->texts[1];
    for (const char* needed : {kConverterProgram, "not installed", "Install Quorvex again"})
        EXPECT_TRUE(shown.contains(needed)) << shown.toStdString();
    EXPECT_NE(shown, "CreateProcess");
    EXPECT_EQ(w.log->icons[1], QMessageBox::Warning);
    EXPECT_TRUE(w.Output().contains(shown)) << w.Output().toStdString();
    EXPECT_EQ(w.page->GetState(), State::Ready);
    EXPECT_EQ(w.page->Buttons().next->text(), "&Convert >");
    EXPECT_TRUE(w.page->Buttons().next->isEnabled());
    EXPECT_TRUE(w.page->Buttons().back->isEnabled());
    EXPECT_TRUE(w.TryClose());

    StandInConverter converter(StandInPlan {{"Done.\n"}, 0});
    w.page->Buttons().next->click();
    ASSERT_TRUE(ProcessUntil([&] { return w.page->GetState() == State::Finished; }));
    EXPECT_EQ(w.log->texts.back(), "Converting is successful!");
    EXPECT_TRUE(w.Output().endsWith("Done.\n")) << w.Output().toStdString();
    EXPECT_EQ(w.page->Buttons().next->text(), "&Finish !");
}

TEST(FatToNtfsPage, OutputArrivesWhileConvertingAndClosingIsRefused)
{
    StandInPlan plan {{"Converting file system...\n", "Done.\n"}, 0};
    plan.hold = true;
    StandInConverter converter(plan);
    FatWizard w;
    w.page->Buttons().next->click();
    ASSERT_TRUE(ProcessUntil([&] { return w.Output() == "Converting file system...\n"; }));
    EXPECT_EQ(w.page->GetState(), State::Converting);
    EXPECT_FALSE(w.page->Buttons().next->isEnabled());
    EXPECT_FALSE(w.page->Buttons().back->isEnabled());
    EXPECT_FALSE(w.ProgressShown());
    EXPECT_FALSE(w.TryClose());
    ASSERT_NE(w.page->CloseBox(), nullptr);
    EXPECT_EQ(w.page->CloseBox()->text(), "Convering is executing, please don't close.");
    EXPECT_EQ(w.log->texts.size(), 1u);  // the question before it started

    converter.Release();
    ASSERT_TRUE(ProcessUntil([&] { return w.page->GetState() == State::Finished; }));
    EXPECT_EQ(w.Output(), "Converting file system...\nDone.\n");
    EXPECT_EQ(w.log->texts.back(), "Converting is successful!");
    EXPECT_EQ(converter.Input(), "Data\r\n");
    EXPECT_TRUE(w.TryClose());
}

// A volume that can still be undone to NTFS says, before "Convert >", that this way back
// will be lost; one that cannot says nothing of it.
TEST(FatToNtfsPage, AVolumeThatCanBeUndoneIsWarnedAboutBeforeConverting)
{
    for (const bool canUndo : {true, false}) {
        FatWizard w(canUndo);
        EXPECT_EQ(w.summary.contains("loses that way back"), canUndo) << w.summary.toStdString();
    }
}

}  // namespace
