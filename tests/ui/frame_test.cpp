// The main frame's page stack, its size, closing, and the home page's direction buttons.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QPushButton>

#include "ui/app_info.h"
#include "ui/execute_page.h"
#include "ui/flat_button.h"
#include "ui/help_window.h"
#include "ui/home_page.h"
#include "ui/link_label.h"
#include "ui/list_ctrl/fs_list_ctrl.h"
#include "ui/volume_list_page.h"
#include "ui/wizard_buttons.h"
#include "support/ui_support.h"

namespace {

struct Wizard {
    Wizard()
        : volumes(std::make_shared<FixedVolumes>(std::vector<VolumeInfo> {Volume("/dev/sdb1", "Data", "NTFS"),
                                                                           Volume("/dev/sdc1", "Stick", "FAT32")})),
          engine(std::make_shared<GatedEngine>()),
          log(std::make_shared<MessageLog>()),
          urls(std::make_shared<std::vector<QUrl>>()),
          frame(TestServices(volumes, engine, log, urls))
    {
        // Visibility and geometry checks need a shown window: isVisible() is false for any child
        // of a hidden one.
        frame.show();
        Settle();
    }
    CHomePage* Home() { return dynamic_cast<CHomePage*>(frame.Pages().front()); }
    // Home -> list (NTFS) -> execution page for the first row.
    CExecuteProgressPage* OpenExecutionPage()
    {
        // Each Settle lets the new page come on top before TopPage is read. Row 0 is /dev/sdb1,
        // the NTFS volume of the pair, and it must be selected before Next is clicked.
        Home()->NtfsButton()->click();
        Settle();
        auto* list = dynamic_cast<CVolumeListPage*>(frame.TopPage());
        list->List()->SelectRow(0);
        list->Buttons().next->click();
        Settle();
        return dynamic_cast<CExecuteProgressPage*>(frame.TopPage());
    }
    bool TryClose()
    {
        // A QCloseEvent starts out accepted, so false means the frame refused it. Sending the
        // event, unlike calling close(), does not itself hide the window, so a test can go on
        // using the frame.
        QCloseEvent close;
        QApplication::sendEvent(&frame, &close);
        return close.isAccepted();
    }

    std::shared_ptr<FixedVolumes> volumes;
    std::shared_ptr<GatedEngine> engine;
    std::shared_ptr<MessageLog> log;
    std::shared_ptr<std::vector<QUrl>> urls;
    // Declared last, so the services exist before the frame is built from them and are still held
    // while it is destroyed.
    CMainFrame frame;
};

TEST(MainFrame, TitleSizeAndMinimum)
{
    Wizard w;
    EXPECT_EQ(w.frame.windowTitle(), "Tarnavel Quorvex 2.2");
    EXPECT_EQ(w.frame.size(), QSize(602, 453));
    w.frame.resize(300, 200);
    Settle();
    EXPECT_EQ(w.frame.size(), QSize(602, 453));
    EXPECT_EQ(w.frame.TopPage()->geometry(), QRect(0, 0, 602, 453));
    w.frame.resize(800, 600);
    Settle();
    EXPECT_EQ(w.frame.TopPage()->size(), QSize(800, 600));
}

TEST(HomePage, DirectionButtonsAndLinksAtMinimumAndLargerSizes)
{
    Wizard w;
    CHomePage* home = w.Home();
    // The pair is centred in 602: 192 to the left, and 602 - (318 + 92) = 192 to the right.
    EXPECT_EQ(home->NtfsButton()->geometry(), QRect(192, 192, 92, 115));
    EXPECT_EQ(home->FatButton()->geometry(), QRect(318, 192, 92, 115));
    for (int width : {602, 900}) {
        w.frame.resize(width, 500);
        Settle();
        // The link row stays centred, 18 pixels between the links, 50 above the bottom.
        const QRect a = home->HomeLink()->geometry(), b = home->HelpLink()->geometry();
        // x + width is used because QRect::right() is one pixel less. The margins may differ by
        // one where the leftover space is odd.
        EXPECT_EQ(b.x() - (a.x() + a.width()), 18);
        EXPECT_LE(std::abs(a.x() - (width - (b.x() + b.width()))), 1) << width;
        EXPECT_EQ(a.y(), 450);
    }
}

TEST(HomePage, EachButtonSetsTheDirectionAndOpensItsList)
{
    const struct {
        int command;
        int direction;
        int flag;
        const char* title;
        const char* subtitle;
    } cases[] = {
        {132, NtfsToFat32, 1, "Convert NTFS to FAT32",
         "Please select the NTFS volume which you want to convert to FAT32 below."},
        {133, FatToNtfs, 0, "Convert FAT to NTFS",
         "Please select the FAT/FAT32 volume which you want to convert to NTFS below."},
    };
    for (const auto& c : cases) {
        Wizard w;
        // Starts from a direction other than the expected one, so the later check passes only if
        // the button set it.
        w.frame.SetDirection(c.direction == 0 ? 1 : 0);
        (c.command == 132 ? w.Home()->NtfsButton() : w.Home()->FatButton())->click();
        Settle();
        auto* list = dynamic_cast<CVolumeListPage*>(w.frame.TopPage());
        ASSERT_TRUE(list) << c.command;
        EXPECT_EQ(w.frame.GetDirection(), c.direction);
        EXPECT_EQ(list->DirectionFlag(), c.flag);
        // Home stays in the stack beneath the list, merely hidden.
        EXPECT_EQ(w.frame.Pages().size(), 2u);
        EXPECT_FALSE(w.Home()->isVisible());
        EXPECT_EQ(list->geometry(), QRect(0, 0, 602, 453));
    }
}

TEST(PageStack, BackReactivatesTheListBeforeTheExecutionPageIsDestroyed)
{
    Wizard w;
    CExecuteProgressPage* page = w.OpenExecutionPage();
    ASSERT_TRUE(page);
    std::vector<std::string> events;
    // Hooked only after the execution page is open, so the list's first reading is not counted.
    w.volumes->onEnumerate = [&] { events.push_back("list reactivated"); };
    QObject::connect(page, &QObject::destroyed, [&] { events.push_back("execution page destroyed"); });
    page->Buttons().back->click();
    ASSERT_TRUE(ProcessUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string> {"list reactivated", "execution page destroyed"}));
    auto* list = dynamic_cast<CVolumeListPage*>(w.frame.TopPage());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isVisible());
    // The list is read afresh, and the volume chosen before is chosen again.
    EXPECT_EQ(list->List()->GetSelectedRow(), 0);
}

TEST(PageStack, FinishShowsHomeAndDestroysThePagesFromTheTop)
{
    Wizard w;
    CExecuteProgressPage* page = w.OpenExecutionPage();
    ASSERT_TRUE(page);
    page->Buttons().next->click();
    Settle();
    // The engine holds the conversion until Release, so the Finished state cannot come before this
    // point.
    ASSERT_TRUE(w.engine->WaitEntered());
    w.engine->Release();
    ASSERT_TRUE(ProcessUntil([&] { return page->GetState() == CExecuteProgressPage::State::Finished; }));
    ASSERT_EQ(page->Buttons().next->text(), "&Finish !");

    std::vector<std::string> destroyed;
    QObject::connect(page, &QObject::destroyed, [&] { destroyed.push_back("execution"); });
    // Index 1 is the list, between home at 0 and the execution page at 2. Both handlers must be
    // connected before Finish is clicked.
    QObject::connect(w.frame.Pages()[1], &QObject::destroyed, [&] { destroyed.push_back("list"); });
    // The same button started the conversion above; in the Finished state it ends the wizard
    // instead. The page pointer is dead once the wait below is over.
    page->Buttons().next->click();
    ASSERT_TRUE(ProcessUntil([&] { return destroyed.size() == 2; }));
    EXPECT_EQ(destroyed, (std::vector<std::string> {"execution", "list"}));
    EXPECT_EQ(w.frame.Pages().size(), 1u);
    EXPECT_TRUE(w.Home()->isVisible());
    EXPECT_EQ(w.Home()->size(), w.frame.size());
}

TEST(PageStack, ClosingIsAllowedOnTheHomeAndListPages)
{
    Wizard w;
    EXPECT_TRUE(w.TryClose());
    w.Home()->NtfsButton()->click();
    Settle();
    EXPECT_TRUE(w.TryClose());
    // No message box appeared, so neither close raised a question.
    EXPECT_TRUE(w.log->texts.empty());
}

TEST(Commands, WebPagesOpenInTheBrowser)
{
    Wizard w;
    w.Home()->OnCommand(49156);  // the Help link
    emit w.Home()->HomeLink()->Clicked();
    w.Home()->NtfsButton()->click();
    Settle();
    auto* list = dynamic_cast<CVolumeListPage*>(w.frame.TopPage());
    list->Buttons().homepage->click();
    list->Buttons().help->click();
    Settle();
    // The help is the page bundled with the program.
    const QUrl help = QUrl::fromLocalFile(BundledHelpFile());
    EXPECT_TRUE(help.toLocalFile().endsWith("quorvex-help.html"));
    // The order follows the four triggers: help command, home link, then the list page's homepage
    // and help buttons. Comparing the whole list also catches a page opened twice or not at all.
    EXPECT_EQ(*w.urls, (std::vector<QUrl> {help, QUrl(app_info::kHomeUrl), QUrl(app_info::kHomeUrl), help}));
}

}  // namespace
