// Renders every page to PNG files for people to look at: set QUORVEX_SCREENSHOTS to a folder
// (scripts/screenshots.sh does). Without it the test is skipped.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>

#include "ui/app_info.h"
#include "ui/execute_page.h"
#include "ui/home_page.h"
#include "ui/list_ctrl/fs_list_ctrl.h"
#include "ui/message_box.h"
#include "ui/volume_list_page.h"
#include "support/ui_support.h"

namespace {

// The title bar a window manager adds, in the picture of the small screen.
constexpr int kTitleBarShown = 32;

void Shoot(CMainFrame& frame, const QString& name)
{
    Settle();
    const QString dir = qEnvironmentVariable("QUORVEX_SCREENSHOTS");
    ASSERT_TRUE(frame.grab().save(QDir(dir).filePath(name + ".png"))) << name.toStdString();
}

TEST(Screenshots, EveryPage)
{
    const QString dir = qEnvironmentVariable("QUORVEX_SCREENSHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set QUORVEX_SCREENSHOTS to a folder to render the pages";
    QDir().mkpath(dir);
    auto volumes = std::make_shared<FixedVolumes>(std::vector<VolumeInfo> {
        Volume("/dev/sdb1", "Urlaubsfotos 2026", "NTFS", 16'000'000'000ull, 9'500'000'000ull),
        Volume("/dev/sdc1", "", "NTFS", 512ull << 20, 100ull << 20),
        Volume("/dev/sdd1", "CAMERA", "FAT32", 32'000'000'000ull, 30'000'000'000ull),
        Volume("/dev/sde1", "OLD", "FAT16", 2'000'000'000ull, 1'000'000'000ull),
        Volume("/dev/sdf1", "\xC3\x84RGER \xC3\x96L", "FAT32", 8'000'000'000ull, 6'000'000'000ull),
    });
    volumes->volumes[0].mountPoint = "/media/user/Holiday";
    volumes->volumes[2].canUndo = true;
    auto engine = std::make_shared<GatedEngine>();
    // What the plan of the first volume finds: FAT32 shortens its label.
    engine->plan.label = "Urlaubsfoto";
    engine->plan.ntfsClusterBytes = 4096;
    engine->plan.fatClusterBytes = 4096;
    engine->plan.interruptible = true;
    auto log = std::make_shared<MessageLog>();
    CMainFrame frame(TestServices(volumes, engine, log));
    frame.show();
    Shoot(frame, "home");

    auto* home = static_cast<CHomePage*>(frame.TopPage());
    home->OnCommand(133);
    Shoot(frame, "list-fat");
    frame.PopPage();
    home->OnCommand(132);
    auto* list = static_cast<CVolumeListPage*>(frame.TopPage());
    list->List()->SelectRow(0);
    Shoot(frame, "list-ntfs");

    list->OnCommand(7003);
    auto* page = static_cast<CExecuteProgressPage*>(frame.TopPage());
    // The room of the undo file comes from the plan the page starts.
    ASSERT_TRUE(ProcessUntil([&] { return page->UndoBox()->text().contains("MB"); }));
    Shoot(frame, "execute-ready");

    page->UndoBox()->setChecked(true);
    page->OnCommand(7003);
    ASSERT_TRUE(engine->WaitEntered());
    ASSERT_TRUE(ProcessUntil([&] { return page->ProgressBar()->value() == 50; }));
    page->SetFraction(0.42f);
    page->SetText("Writing directories...");
    Shoot(frame, "execute-converting");

    engine->Release();
    ASSERT_TRUE(ProcessUntil([&] { return page->GetState() == CExecuteProgressPage::State::Finished; }));
    Shoot(frame, "execute-finished");

    // The other direction's execution page, for a volume with an accented label; for one that
    // can be undone (the way back offered); for a FAT16 volume.
    page->OnCommand(7003);
    ASSERT_TRUE(ProcessUntil([&] { return frame.Pages().size() == 1; }));
    for (auto [row, name] : {std::pair {2, "execute-fat-ready"}, std::pair {0, "execute-undo-offered"},
                             std::pair {1, "execute-fat16"}}) {
        home->OnCommand(133);
        auto* fatList = static_cast<CVolumeListPage*>(frame.TopPage());
        fatList->List()->SelectRow(row);
        fatList->OnCommand(7003);
        Shoot(frame, name);
        frame.PopPage();
        frame.PopPage();
        ASSERT_TRUE(ProcessUntil([&] { return frame.Pages().size() == 1; }));
    }

    // A volume the plan refuses: the reason in the summary, Convert off.
    engine->planFailure =
        "Windows left this volume hibernated (Fast Startup); converting it would lose what Windows keeps in memory. "
        "Start Windows and shut it down fully (hold Shift while clicking Shut down, or turn off Fast Startup), then "
        "try again.";
    home->OnCommand(132);
    static_cast<CVolumeListPage*>(frame.TopPage())->OnCommand(7003);
    auto* planned = static_cast<CExecuteProgressPage*>(frame.TopPage());
    ASSERT_TRUE(ProcessUntil([&] { return planned->PlanRefused(); }));
    Shoot(frame, "execute-planned-refusal");
    engine->planFailure.clear();
    frame.PopPage();
    frame.PopPage();
    ASSERT_TRUE(ProcessUntil([&] { return frame.Pages().size() == 1; }));

    // A run its own plan refused: the bar stops, the reason stays whole in the box.
    engine->refusal = "There is not enough free space on this volume to convert it to FAT32: 1.2 GB more are needed. "
                      "Move some files elsewhere, then try again.";
    home->OnCommand(132);
    static_cast<CVolumeListPage*>(frame.TopPage())->OnCommand(7003);
    auto* stopped = static_cast<CExecuteProgressPage*>(frame.TopPage());
    stopped->OnCommand(7003);
    ASSERT_TRUE(ProcessUntil([&] { return stopped->GetState() == CExecuteProgressPage::State::Finished; }));
    Shoot(frame, "execute-run-refused");
    engine->refusal.clear();

    // A volume that cannot keep an undo file.
    stopped->OnCommand(7003);
    ASSERT_TRUE(ProcessUntil([&] { return frame.Pages().size() == 1; }));
    engine->plan.undoRefusal =
        "An undo file can only be kept when the FAT32 cluster is no larger than the NTFS cluster (4096 bytes); this "
        "volume needs 8192-byte clusters on FAT32. Convert it without the undo file.";
    home->OnCommand(132);
    auto* ntfsList = static_cast<CVolumeListPage*>(frame.TopPage());
    ntfsList->List()->SelectRow(1);
    ntfsList->OnCommand(7003);
    auto* refused = static_cast<CExecuteProgressPage*>(frame.TopPage());
    ASSERT_TRUE(ProcessUntil([&] { return !refused->UndoBox()->isEnabled(); }));
    Shoot(frame, "execute-undo-refused");

    // No volume to offer.
    volumes->volumes.clear();
    frame.PopPage();
    frame.PopPage();
    ASSERT_TRUE(ProcessUntil([&] { return frame.Pages().size() == 1; }));
    home->OnCommand(132);
    Shoot(frame, "list-empty");
}

// What a start without administrator rights shows.
TEST(Screenshots, NotAdministrator)
{
    const QString dir = qEnvironmentVariable("QUORVEX_SCREENSHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set QUORVEX_SCREENSHOTS to a folder to render the pages";
    std::unique_ptr<QMessageBox> box(
        MakeMessageBox(nullptr, QMessageBox::Information, QString::fromUtf8(app_info::kNotAdministratorText)));
    box->show();
    Settle();
    ASSERT_TRUE(box->grab().save(QDir(dir).filePath("not-administrator.png")));
}

// The window on a 1280 x 800 screen at the scale the screen's setting gives (scripts/
// screenshots.sh runs it at QT_SCALE_FACTOR=2): drawn onto a picture of the whole screen.
TEST(Screenshots, SmallScreen)
{
    const QString dir = qEnvironmentVariable("QUORVEX_SCREENSHOTS");
    if (dir.isEmpty() || qEnvironmentVariable("QT_SCALE_FACTOR").isEmpty())
        GTEST_SKIP() << "scripts/screenshots.sh runs it with a scale factor and a 1280 x 800 screen";
    auto volumes = std::make_shared<FixedVolumes>(
        std::vector<VolumeInfo> {Volume("/dev/sdb1", "Urlaubsfotos 2026", "NTFS", 16'000'000'000ull, 9'500'000'000ull)});
    CMainFrame frame(TestServices(volumes, std::make_shared<GatedEngine>(), std::make_shared<MessageLog>()));
    frame.move(0, 0);
    frame.show();
    // Every page, each in a picture of the whole screen; the last (the execution page) is kept.
    const char* names[] = {"small-screen-home", "small-screen-list", "small-screen-scale-2"};
    for (const char* name : names) {
        Settle();
        QPixmap window = frame.grab();
        const qreal scale = window.devicePixelRatio();
        window.setDevicePixelRatio(1);  // drawn in the screen's own pixels
        QImage screen(QSize(1280, 800), QImage::Format_RGB32);
        screen.fill(Qt::darkGray);
        QPainter p(&screen);
        p.drawPixmap(QPoint(0, static_cast<int>(kTitleBarShown * scale)), window);
        p.end();
        ASSERT_TRUE(screen.save(QDir(dir).filePath(QString(name) + ".png")));
        EXPECT_LE(window.height() + kTitleBarShown * scale, 800) << name;
        if (frame.TopPage() == frame.Pages().front())
            static_cast<CHomePage*>(frame.TopPage())->OnCommand(132);
        else if (auto* list = dynamic_cast<CVolumeListPage*>(frame.TopPage()))
            list->OnCommand(7003);
    }
}

}  // namespace
