// The wizard without a mouse: Tab reaches every control of a page, links included; Enter
// activates the focused direction button, a focused link and the selected volume (as does a
// double click); Escape goes Back except on the home page; Alt+C and Alt+F work like clicks.
// Also what the list shows with no volume, and what a page says when no browser starts.
#include <gtest/gtest.h>

#include <QCheckBox>

#include <QMessageBox>
#include <QPushButton>
#include <QDialog>
#include <QTextBrowser>
#include <QTextEdit>

#include "ui/app_info.h"
#include "ui/execute_page.h"
#include "ui/flat_button.h"
#include "ui/help_window.h"
#include "ui/home_page.h"
#include "ui/link_label.h"
#include "ui/list_ctrl/disk_list_inner.h"
#include "ui/list_ctrl/disk_list_row.h"
#include "ui/list_ctrl/fs_list_ctrl.h"
#include "ui/toolbar.h"
#include "ui/volume_list_model.h"
#include "ui/volume_list_page.h"
#include "ui/wizard_buttons.h"
#include "support/ui_support.h"

namespace {

struct KeyWizard {
    explicit KeyWizard(std::vector<VolumeInfo> volumes = {Volume("/dev/sdb1", "Data", "NTFS"),
                                                          Volume("/dev/sdc1", "CAMERA", "FAT32")})
        : engine(std::make_shared<GatedEngine>()),
          log(std::make_shared<MessageLog>()),
          urls(std::make_shared<std::vector<QUrl>>()),
          frame(TestServices(std::make_shared<FixedVolumes>(std::move(volumes)), engine, log, urls))
    {
        frame.show();
        QApplication::setActiveWindow(&frame);
        Settle();
    }
    ~KeyWizard()
    {
        engine->Release();
        if (auto* page = dynamic_cast<CExecuteProgressPage*>(frame.TopPage()))
            ProcessUntil([page] { return page->GetState() != CExecuteProgressPage::State::Converting; });
    }
    CHomePage* Home() const { return dynamic_cast<CHomePage*>(frame.Pages().front()); }
    template <class Page>
    Page* Top() const
    {
        return dynamic_cast<Page*>(frame.TopPage());
    }
    // Presses `key` on whatever has the focus, then lets queued commands run (a button's
    // shortcut or Enter shows it pressed for a moment before it clicks).
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : static_cast<QWidget*>(&frame), key, modifiers);
        QTest::qWait(250);
        Settle();
    }
    // Every widget Tab visits from `start` until it comes back round.
    static std::vector<QWidget*> TabChain(QWidget* start)
    {
        std::vector<QWidget*> chain;
        start->setFocus(Qt::TabFocusReason);
        QWidget* w = start;
        for (int i = 0; i < 40; ++i) {
            chain.push_back(w);
            QTest::keyClick(w, Qt::Key_Tab);
            w = QApplication::focusWidget();
            if (!w || w == start)
                break;
        }
        return chain;
    }
    static bool Reaches(const std::vector<QWidget*>& chain, QWidget* w)
    {
        QWidget* target = w->focusProxy() ? w->focusProxy() : w;
        return std::find(chain.begin(), chain.end(), target) != chain.end();
    }

    std::shared_ptr<GatedEngine> engine;
    std::shared_ptr<MessageLog> log;
    std::shared_ptr<std::vector<QUrl>> urls;
    CMainFrame frame;
};

TEST(Keyboard, HomePageTabReachesButtonsAndLinksAndEnterActivates)
{
    KeyWizard w;
    CHomePage* home = w.Home();
    const auto chain = KeyWizard::TabChain(home->NtfsButton());
    for (QWidget* control : std::initializer_list<QWidget*> {home->NtfsButton(), home->FatButton(), home->HomeLink(),
                                                             home->HelpLink()})
        EXPECT_TRUE(KeyWizard::Reaches(chain, control)) << control->metaObject()->className();

    // Escape on the home page does nothing.
    home->FatButton()->setFocus();
    w.Press(Qt::Key_Escape);
    EXPECT_EQ(w.frame.TopPage(), home);

    // Enter on a focused link opens its page; Enter on a focused direction button chooses it.
    home->HelpLink()->setFocus();
    w.Press(Qt::Key_Return);
    EXPECT_EQ(*w.urls, (std::vector<QUrl> {QUrl::fromLocalFile(BundledHelpFile())}));
    home->FatButton()->setFocus();
    w.Press(Qt::Key_Return);
    ASSERT_TRUE(ProcessUntil([&] { return w.Top<CVolumeListPage>() != nullptr; }));
    EXPECT_EQ(w.Top<CVolumeListPage>()->DirectionFlag(), 0);
    EXPECT_EQ(w.frame.GetDirection(), FatToNtfs);
}

TEST(Keyboard, ListPageEnterAndDoubleClickGoNextEscapeGoesBack)
{
    const struct {
        const char* how;
        std::function<void(KeyWizard&, CVolumeListPage*)> act;
    } ways[] = {
        {"Enter", [](KeyWizard& w, CVolumeListPage* list) {
             list->List()->setFocus();
             w.Press(Qt::Key_Return);
         }},
        {"double click", [](KeyWizard& w, CVolumeListPage* list) {
             QTest::mouseDClick(list->List()->Body()->viewport(), Qt::LeftButton, {}, QPoint(40, 20));
             (void)w;
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        KeyWizard w;
        w.Home()->NtfsButton()->click();
        ASSERT_TRUE(ProcessUntil([&] { return w.Top<CVolumeListPage>() != nullptr; }));
        CVolumeListPage* list = w.Top<CVolumeListPage>();

        const auto chain = KeyWizard::TabChain(list->List());
        for (QWidget* control :
             std::initializer_list<QWidget*> {list->List(), list->Toolbar()->Buttons().front(), list->Buttons().next,
                                              list->Buttons().back, list->Buttons().homepage, list->Buttons().help})
            EXPECT_TRUE(KeyWizard::Reaches(chain, control)) << control->metaObject()->className();

        list->List()->SelectRow(0);
        way.act(w, list);
        ASSERT_TRUE(ProcessUntil([&] { return w.Top<CExecuteProgressPage>() != nullptr; }));
        CExecuteProgressPage* page = w.Top<CExecuteProgressPage>();
        EXPECT_TRUE(page->SummaryText().contains("/dev/sdb1"));

        // Escape goes Back to the list, and from there to the home page.
        page->TextBox()->setFocus();
        w.Press(Qt::Key_Escape);
        ASSERT_TRUE(ProcessUntil([&] { return w.Top<CVolumeListPage>() != nullptr; }));
        w.Top<CVolumeListPage>()->List()->setFocus();
        w.Press(Qt::Key_Escape);
        ASSERT_TRUE(ProcessUntil([&] { return w.Top<CHomePage>() != nullptr; }));
        EXPECT_TRUE(w.log->texts.empty());
    }
}

TEST(Keyboard, ConvertAndFinishHaveMnemonicsAndEscapeWaitsWhileConverting)
{
    KeyWizard w;
    w.frame.SetDirection(NtfsToFat32);
    auto* page = new CExecuteProgressPage(&w.frame, "/dev/sdb1", "Data", 1ull << 30, 1ull << 29);
    w.frame.PushPage(page);
    Settle();
    const auto chain = KeyWizard::TabChain(page->TextBox());
    for (QWidget* control : std::initializer_list<QWidget*> {page->TextBox(), page->UndoBox(), page->Buttons().next,
                                                             page->Buttons().back, page->Buttons().homepage,
                                                             page->Buttons().help})
        EXPECT_TRUE(KeyWizard::Reaches(chain, control)) << control->metaObject()->className();

    page->TextBox()->setFocus();
    ASSERT_EQ(QApplication::activeWindow(), &w.frame);
    // The undo box has its own letter.
    w.Press(Qt::Key_K, Qt::AltModifier);
    EXPECT_TRUE(page->UndoBox()->isChecked());
    w.Press(Qt::Key_C, Qt::AltModifier);
    ASSERT_TRUE(w.engine->WaitEntered());
    EXPECT_EQ(page->GetState(), CExecuteProgressPage::State::Converting);
    // No way back while converting.
    w.Press(Qt::Key_Escape);
    EXPECT_EQ(w.frame.TopPage(), page);

    w.engine->Release();
    ASSERT_TRUE(ProcessUntil([&] { return page->GetState() == CExecuteProgressPage::State::Finished; }));
    page->TextBox()->setFocus();
    w.Press(Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(ProcessUntil([&] { return w.frame.Pages().size() == 1; }));
}

// Each page gives the keyboard to its main control when it comes on top: Down, Enter and
// Escape work from the first second, and after a success Enter finishes (never the website).
TEST(Keyboard, EachPageFocusesItsMainControlOnArrival)
{
    KeyWizard w({Volume("/dev/sdb1", "Data", "NTFS"), Volume("/dev/sdd1", "Backup", "NTFS")});
    EXPECT_EQ(QApplication::focusWidget(), w.Home()->NtfsButton());
    w.Press(Qt::Key_Return);
    ASSERT_TRUE(ProcessUntil([&] { return w.Top<CVolumeListPage>() != nullptr; }));
    CVolumeListPage* list = w.Top<CVolumeListPage>();
    EXPECT_EQ(QApplication::focusWidget(), list->List()->Body());
    EXPECT_EQ(list->List()->GetSelectedRow(), 0);
    w.Press(Qt::Key_Down);
    EXPECT_EQ(list->List()->GetSelectedRow(), 1);

    // Into the execution page and back: the chosen volume is still chosen.
    w.Press(Qt::Key_Return);
    ASSERT_TRUE(ProcessUntil([&] { return w.Top<CExecuteProgressPage>() != nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), w.Top<CExecuteProgressPage>()->Buttons().next);
    w.Press(Qt::Key_Escape);
    ASSERT_TRUE(ProcessUntil([&] { return w.Top<CVolumeListPage>() != nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), list->List()->Body());
    EXPECT_EQ(list->List()->GetSelectedRow(), 1);

    w.Press(Qt::Key_Return);
    ASSERT_TRUE(ProcessUntil([&] { return w.Top<CExecuteProgressPage>() != nullptr; }));
    CExecuteProgressPage* page = w.Top<CExecuteProgressPage>();
    EXPECT_TRUE(page->SummaryText().contains("/dev/sdd1"));
    w.engine->Release();
    w.Press(Qt::Key_Return);
    ASSERT_TRUE(ProcessUntil([&] { return page->GetState() == CExecuteProgressPage::State::Finished; }));
    EXPECT_EQ(QApplication::focusWidget(), page->Buttons().next);
    w.Press(Qt::Key_Return);
    ASSERT_TRUE(ProcessUntil([&] { return w.frame.Pages().size() == 1; }));
    EXPECT_TRUE(w.urls->empty());
    EXPECT_EQ(QApplication::focusWidget(), w.Home()->NtfsButton());
}

TEST(VolumeListHints, AnEmptyListSaysSoInsideTheList)
{
    for (auto [command, text] :
         {std::pair {132, "No NTFS volume found. Connect one and click Refresh Volume."},
          std::pair {133, "No FAT/FAT32 volume found. Connect one and click Refresh Volume."}}) {
        KeyWizard w(std::vector<VolumeInfo> {});
        w.Home()->OnCommand(command);
        ASSERT_TRUE(ProcessUntil([&] { return w.Top<CVolumeListPage>() != nullptr; }));
        CFSListCtrl* list = w.Top<CVolumeListPage>()->List();
        EXPECT_EQ(list->RowCount(), 0);
        EXPECT_EQ(list->EmptyText(), text);
        // The hint is drawn: the body is no longer plain white.
        const QImage shot = list->Body()->viewport()->grab().toImage();
        bool drawn = false;
        for (int y = 0; y < shot.height() && !drawn; ++y)
            for (int x = 0; x < shot.width() && !drawn; ++x)
                drawn = shot.pixel(x, y) != qRgb(255, 255, 255);
        EXPECT_TRUE(drawn);
    }
}

TEST(VolumeListHints, TheTooltipNamesLabelDeviceAndMountPointAndMountedRowsAreMarked)
{
    VolumeInfo mounted = Volume("/dev/sdb1", "A rather long label that would hide the device", "NTFS");
    mounted.mountPoint = "/media/user/Data";
    KeyWizard w({mounted, Volume("/dev/sdc1", "", "NTFS")});
    w.Home()->OnCommand(132);
    ASSERT_TRUE(ProcessUntil([&] { return w.Top<CVolumeListPage>() != nullptr; }));
    CVolumeListPage* page = w.Top<CVolumeListPage>();
    EXPECT_EQ(page->List()->CellText(0, 0),
              "A rather long label that would hide the device (/dev/sdb1) - mounted");
    EXPECT_EQ(page->List()->CellText(1, 0), " (/dev/sdc1)");
    EXPECT_EQ(page->Model()->ToolTip(0),
              "Label: A rather long label that would hide the device\nDevice: /dev/sdb1\nMounted at: /media/user/Data");
    EXPECT_EQ(page->Model()->ToolTip(1), "Label: (none)\nDevice: /dev/sdc1");
}

// Without a browser the home page says so in a box, and the help opens in a window of ours
// with the bundled page: help works offline.
TEST(Browser, AFailedStartIsToldAndTheHelpOpensInAWindowOfOurs)
{
    KeyWizard w;
    w.log->browserStarts = false;
    w.Home()->HomeLink()->setFocus();
    w.Press(Qt::Key_Space);
    ASSERT_EQ(w.log->texts.size(), 1u);
    EXPECT_EQ(w.log->texts[0], QString("No web browser could be started to open %1.").arg(app_info::kHomeUrl));
    EXPECT_EQ(w.log->icons[0], QMessageBox::Warning);

    w.Home()->HelpLink()->setFocus();
    w.Press(Qt::Key_Space);
    EXPECT_EQ(w.log->texts.size(), 1u);
    auto* window = w.frame.findChild<QDialog*>("helpWindow");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    const QString text = window->findChild<QTextBrowser*>()->toPlainText();
    for (const char* part : {"in place", "The two directions", "The way back", "When it refuses", "Back to NTFS"})
        EXPECT_TRUE(text.contains(part)) << part;
}

}  // namespace

namespace {

// A long label gives up letters from its middle; the device in brackets and the mounted mark
// stay whole.
TEST(VolumeListHints, ALongLabelNeverHidesTheDevice)
{
    const QFontMetrics metrics(QApplication::font());
    const QString name = "A rather long label that would hide the device (/dev/sdb1) - mounted";
    const QString tail = " (/dev/sdb1) - mounted";
    for (int width : {metrics.horizontalAdvance(tail) + metrics.horizontalAdvance("MMMMMM"), 260, 400}) {
        SCOPED_TRACE(width);
        const QString shown = ElideCellText(metrics, name, Qt::ElideMiddle, width);
        EXPECT_TRUE(shown.endsWith(tail)) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith("A ")) << shown.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(shown), width);
    }
    EXPECT_EQ(ElideCellText(metrics, name, Qt::ElideMiddle, 10000), name);
}

}  // namespace
