// CDetails: the report's contents. The files with a check box each, and a read-only view of
// a file's first 64 KiB, as text or as a hex dump.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <vector>

#include "report/report_files.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

// The contents box: read-only, fixed-pitch; keys that move, select and copy still work.
class CROEdit : public QPlainTextEdit {
public:
    explicit CROEdit(QWidget* parent);
};

class CDetails : public QDialog {
public:
    // Edits the files' `send` marks: "Close" keeps the check boxes, any other way out
    // keeps the marks as they were.
    CDetails(std::vector<ReportFile>& files, QWidget* parent);

    // What a double-click on row `row` does.
    void ShowFile(int row);

    QTreeWidget* FileList() const { return list; }
    QLabel* NameLabel() const { return nameValue; }
    QLabel* DescriptionLabel() const { return descriptionValue; }
    CROEdit* Contents() const { return contents; }

    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<ReportFile>& files;
    QTreeWidget* list;
    QLabel* nameValue;
    QLabel* descriptionValue;
    CROEdit* contents;
};
