// A scratch directory with report files of chosen sizes, and services that record message
// boxes instead of showing them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/report_services.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

// Files written by Write() land in the temporary directory that Services() hands out as the report
// directory, and message boxes raised through those services are appended to `messages` in call
// order.
struct RecordedMessage {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
};

class ReportScratch {
public:
    fs::path Write(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }

    ReportServices Services()
    {
        ReportServices s;
        s.directory = QString::fromStdString(dir.string() + "/");
        s.archivePath = QString::fromStdString((dir / "quorvex.zip").string());
        s.applicationName = QStringLiteral("Quorvex");
        s.groupSeparator = QStringLiteral(",");
        s.waitBeforeShowMs = 0;
        // Captures `this`, so the scratch object must outlive the services and not move.
        s.messageBox = [this](QWidget*, const QString& text, const QString& caption, QMessageBox::Icon icon) {
            messages.push_back({text, caption, icon});
        };
        return s;
    }

    TempDir scratch {"quorvex-report"};
    // Initialised from `scratch`, so it must stay declared after it.
    fs::path dir = scratch.path;
    std::vector<RecordedMessage> messages;
};
