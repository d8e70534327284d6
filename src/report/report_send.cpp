#include "report/report_send.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <cerrno>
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
        if (!zip) {
            zip = std::make_unique<ZipWriter>();
            if (!zip->Create(QFile::encodeName(archivePath).toStdString()))
                return 0;
        }
        QString name = QFileInfo(file.path).fileName();
        if (zip->Add(name.toStdString(), QFile::encodeName(file.path).toStdString()))
            ++added;
    }
    if (zip)
        zip->Close();
    return added;
}

bool SendReportMail(const QString& subject, const QString& note, QWidget* owner, const QString& attachment,
                    const ReportServices& services)
{
    const QString caption = QStringLiteral("CrashRep");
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
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid;
    int rc = ::posix_spawnp(&pid, "xdg-email", nullptr, nullptr, argv.data(), environ);
    if (rc == ENOENT) {
        services.messageBox(owner, QStringLiteral("Failed to load xdg-email."), caption, QMessageBox::Critical);
        return false;
    }
    if (rc != 0) {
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
    if (owner) {
        owner->setEnabled(true);
        owner->activateWindow();
        owner->setFocus();
    }
    return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
