// Renders the error report window and its contents dialog to PNG files for people to look
// at: set QUORVEX_SCREENSHOTS to a folder (scripts/screenshots.sh does). Skipped without it.
#include <QApplication>
#include <QDir>
#include <QTreeWidget>

#include "report/details_dialog.h"
#include "report/report_dialog.h"
#include "support/report_support.h"

namespace {

TEST(Screenshots, ReportWindowAndContents)
{
    const QString dir = qEnvironmentVariable("QUORVEX_SCREENSHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set QUORVEX_SCREENSHOTS to a folder to render the report";
    QDir().mkpath(dir);
    ReportScratch scratch;
    std::string log;
    for (int i = 0; i < 40; ++i)
        log += "2026-12-13 21:30:0" + std::to_string(i % 10) + " worker line " + std::to_string(i) + "\r\n";
    scratch.Write("log.log", log);
    scratch.Write("dump0.dmp", std::string("QVXDUMP\x01\x02\x03", 10) + std::string(3000, '\0'));
    CDlg dialog(scratch.Services());
    dialog.show();
    QApplication::processEvents();
    ASSERT_TRUE(dialog.grab().save(QDir(dir).filePath("report.png")));

    CDetails details(dialog.Files(), &dialog);
    details.show();
    QApplication::processEvents();
    details.ShowFile(0);
    details.FileList()->setCurrentItem(details.FileList()->topLevelItem(0));
    QApplication::processEvents();
    ASSERT_TRUE(details.grab().save(QDir(dir).filePath("report-contents.png")));
}

}  // namespace
