// What the error report takes from outside: where the files are, who we are, and message
// boxes (tests answer and record them).
#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <functional>

inline constexpr const char* kSupportAddress = "support@quorvex.example";

struct ReportServices {
    QString directory;       // the report directory, ending with '/'
    QString archivePath;     // where the .zip goes
    QString applicationName; // in the caption, the header and the mail's subject
    QString supportAddress = QString::fromLatin1(kSupportAddress);
    QString groupSeparator;  // for the sizes; "," when empty
    QIcon icon;
    int waitBeforeShowMs = 2000;
    // Where the archive goes before the mail client gets it: the path the desktop's user can
    // attach (see report_handover.h). Not set: the archive as it is.
    std::function<QString(const QString& archive)> handOver;
    // Shows `text` with `caption` (empty: the program's name) and `icon`.
    std::function<void(QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon)> messageBox;
};
