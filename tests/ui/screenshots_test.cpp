// Renders every page to PNG files for people to look at: set QUORVEX_SCREENSHOTS to a folder
// (scripts/screenshots.sh does). Without it the test is skipped.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QProgressBar>

#include "ui/execute_page.h"
#include "ui/home_page.h"
#include "ui/list_ctrl/fs_list_ctrl.h"
#include "ui/volume_list_page.h"
#include "ui_support.h"

namespace {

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
        Volume("/dev/sdb1", "Holiday", "NTFS", 16'000'000'000ull, 9'500'000'000ull),
        Volume("/dev/sdc1", "", "NTFS", 512ull << 20, 100ull << 20),
        Volume("/dev/sdd1", "CAMERA", "FAT32", 32'000'000'000ull, 30'000'000'000ull),
        Volume("/dev/sde1", "OLD", "FAT16", 2'000'000'000ull, 1'000'000'000ull),
        Volume("/dev/sdf1", "\xC3\x84RGER \xC3\x96L", "FAT32", 8'000'000'000ull, 6'000'000'000ull),
    });
    volumes->volumes[0].mountPoint = "/media/user/Holiday";
    volumes->volumes[2].canUndo = true;
    auto engine = std::make_shared<GatedEngine>();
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

    // The other direction's execution page, for a volume with an accented label.
    page->OnCommand(7003);
    ASSERT_TRUE(ProcessUntil([&] { return frame.Pages().size() == 1; }));
    home->OnCommand(133);
    auto* fatList = static_cast<CVolumeListPage*>(frame.TopPage());
    fatList->List()->SelectRow(2);
    fatList->OnCommand(7003);
    Shoot(frame, "execute-fat-ready");

    // A volume that cannot keep an undo file.
    frame.PopPage();
    frame.PopPage();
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

}  // namespace
