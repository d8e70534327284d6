/*
 * Packs the chosen files into an archive and passes a mail to xdg-email, as two separate steps:
 * the caller zips first and hands the archive's path to SendReportMail as the attachment. That
 * function blocks until the child process ends. MailStatusText turns the raw wait status into the
 * reason returned through the why pointer.
 */
#include "report/report_send.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "report/zip_writer.h"

extern char** environ;

int ZipReportFiles(const std::vector<ReportFile>& files, const QString& archivePath)
{
    std::unique_ptr<ZipWriter> zip;
    int added = 0;
    for (const ReportFile& file : files) {
        if (file.send == 0 || !QFileInfo::exists(file.path))
            continue;
        // Created only once a file qualifies, so with nothing to pack an archive from an earlier
        // run is left untouched.
        if (!zip) {
            zip = std::make_unique<ZipWriter>();
            if (!zip->Create(QFile::encodeName(archivePath).toStdString()))
                return 0;
        }
        QString name = QFileInfo(file.path).fileName();
        // A file that could not be added is skipped and not counted; the others still go in.
        if (zip->Add(name.toStdString(), QFile::encodeName(file.path).toStdString()))
            ++added;
    }
    if (zip)
        zip->Close();
    return added;
}

QString MailStatusText(int status)
{
    // The argument is the raw waitpid status, not the exit code: exit code 3 arrives as 0x0300,
    // and the macros take it apart. The exit code means something only after a normal exit, so the
    // other endings are sorted out first.
    if (WIFSIGNALED(status))
        return QStringLiteral("xdg-email was ended by signal %1").arg(WTERMSIG(status));
    if (!WIFEXITED(status))
        return QStringLiteral("xdg-email ended in an unknown way");
    switch (WEXITSTATUS(status)) {
    case 0:
        return QStringLiteral("xdg-email reported success");
    case 1:
        return QStringLiteral("xdg-email found an error in its command line");
    case 2:
        return QStringLiteral("the file to attach does not exist for xdg-email");
    case 3:
        return QStringLiteral("no mail client could be found");
    case 4:
        return QStringLiteral("the mail client could not be started");
    case 5:
        return QStringLiteral("xdg-email may not read the file to attach");
    default:
        return QStringLiteral("xdg-email ended with exit status %1").arg(WEXITSTATUS(status));
    }
}

bool SendReportMail(const QString& subject, const QString& note, QWidget* owner, const QString& attachment,
                    const ReportServices& services, QString* why)
{
    // Gives a caller that passed null somewhere to write, so the paths below can set the reason
    // without checking.
    QString ignored;
    if (!why)
        why = &ignored;
    // The program's own name, as every box of ours.
    const QString caption;
    // No shell is involved, so quotes, spaces or line breaks in the subject and note need no
    // escaping.
    std::vector<std::string> args = {"xdg-email", "--utf8", "--subject", subject.toStdString()};
    if (!note.isEmpty()) {
        args.push_back("--body");
        args.push_back(note.toStdString());
    }
    if (!attachment.isEmpty()) {
        args.push_back("--attach");
        args.push_back(QFile::encodeName(attachment).toStdString());
    }
    args.push_back(services.supportAddress.toStdString());
    // The pointers are taken only after the last push_back on args; a later one could move the
    // strings and leave these dangling. The list must end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid;
    // posix_spawnp returns the error number itself rather than setting errno, so rc is what gets
    // compared and put into words. Both failure paths leave before the owner is disabled, so their
    // message boxes have an enabled parent.
    int rc = ::posix_spawnp(&pid, "xdg-email", nullptr, nullptr, argv.data(), environ);
    if (rc == ENOENT) {
        *why = QStringLiteral("xdg-email is not installed (package xdg-utils)");
        services.messageBox(owner, QStringLiteral("Failed to load xdg-email."), caption, QMessageBox::Critical);
        return false;
    }
    if (rc != 0) {
        *why = QStringLiteral("xdg-email cannot be run: %1").arg(QString::fromLocal8Bit(std::strerror(rc)));
        services.messageBox(owner, QStringLiteral("Invalid xdg-email, cannot run it."), caption,
                            QMessageBox::Critical);
        return false;
    }
    // The mail client's own window takes over; ours waits, disabled, until it is handed on.
    if (owner)
        owner->setEnabled(false);
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    // Comes before the result is looked at, so the window is usable again even when the wait
    // failed.
    if (owner) {
        owner->setEnabled(true);
        owner->activateWindow();
        owner->setFocus();
    }
    if (done != pid) {
        *why = QStringLiteral("waiting for xdg-email failed");
        return false;
    }
    // Success means xdg-email exited with 0; it does not tell whether the user went on to send the
    // mail.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    *why = MailStatusText(status);
    return false;
}
