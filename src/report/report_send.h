// Sending a report: the checked files packed into one .zip, handed with the description to
// the user's mail client through xdg-email.
#pragma once

#include <QString>
#include <vector>

#include "report/report_files.h"
#include "report/report_services.h"

class QWidget;

// Adds every file still present whose `send` is set, in list order; the archive is created
// (anew) with the first one. Returns how many files went in.
int ZipReportFiles(const std::vector<ReportFile>& files, const QString& archivePath);

// Runs `xdg-email --utf8 --subject SUBJECT [--body NOTE] [--attach ARCHIVE] ADDRESS` from
// the search path, each item its own argument, and waits for it with `owner` disabled. True
// when it reported success; otherwise `*why` says in words what went wrong (xdg-email's exit
// status, or why it could not run). A missing or unusable xdg-email is also told through the
// services' message box.
bool SendReportMail(const QString& subject, const QString& note, QWidget* owner, const QString& attachment,
                    const ReportServices& services, QString* why = nullptr);

// xdg-email's exit status (a waitpid status) in words.
QString MailStatusText(int waitStatus);
