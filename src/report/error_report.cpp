/*
 * Collects what the report dialog needs from the system into one ReportServices value, and runs
 * the dialog on such a value. Paths, names and the icon are read once; showing a message and
 * handing over the archive are stored as callbacks that run later. The dialog takes its services
 * from the caller, so a different set can be passed in.
 */
#include "report/error_report.h"

#include <QApplication>
#include <QFile>
#include <QThread>

#include "report/report_dialog.h"
#include "report/report_files.h"
#include "crash/report_paths.h"
#include "log/log.h"
#include "report/report_handover.h"
#include "ui/app_info.h"
#include "ui/message_box.h"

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
        QMessageBox* box = MakeMessageBox(parent, icon, shown);
        if (!caption.isEmpty())
            box->setWindowTitle(caption);
        box->exec();
        // The box may have no parent to delete it, and with one it would linger until the parent
        // goes.
        delete box;
    };
    // With no invoking user, `handOver` keeps its default. The lambda copies the user, since the
    // optional ends with this block.
    if (std::optional<DesktopUser> user = InvokingUser()) {
        s.handOver = [user = *user](const QString& archive) {
            std::string error;
            const std::string copy = HandArchiveTo(QFile::encodeName(archive).toStdString(), user, &error);
            if (copy.empty()) {
                LogError("The report archive cannot be handed to user %u: %s", static_cast<unsigned>(user.uid),
                         error.c_str());
                // An empty copy path means failure; the caller then gets the original archive path
                // back.
                return archive;
            }
            return QFile::decodeName(copy.c_str());
        };
    }
    return s;
}

int RunErrorReport(const ReportServices& services)
{
    // Blocks the thread before the dialog is even constructed.
    QThread::msleep(static_cast<unsigned long>(services.waitBeforeShowMs));
    CDlg dialog(services);
    dialog.exec();
    return 0;
}
