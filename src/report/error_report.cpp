#include "report/error_report.h"

#include <QApplication>
#include <QFile>
#include <QThread>

#include "report/report_dialog.h"
#include "report/report_files.h"
#include "report/report_paths.h"
#include "ui/app_info.h"

ReportServices SystemReportServices()
{
    ReportServices s;
    std::string dir = ReportDirectory();
    s.directory = QFile::decodeName(dir.c_str());
    s.archivePath = QFile::decodeName(ReportArchivePath(dir).c_str());
    s.applicationName = QString::fromLatin1(app_info::kProductName);
    s.groupSeparator = SystemGroupSeparator();
    if (QFile::exists(QStringLiteral(":/images/128.png")))
        s.icon = QIcon(QStringLiteral(":/images/128.png"));
    s.messageBox = [](QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon) {
        // Our texts keep their "\r\n" line ends; a label wants plain "\n".
        QString shown = text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QMessageBox box(icon, caption, shown, QMessageBox::Ok, parent);
        box.exec();
    };
    return s;
}

int RunErrorReport(const ReportServices& services)
{
    QThread::msleep(static_cast<unsigned long>(services.waitBeforeShowMs));
    CDlg dialog(services);
    dialog.exec();
    return 0;
}
