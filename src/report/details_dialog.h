// CDetails: the report's contents. The files with a check box each, and a read-only view of
// a file's first 64 KiB, as text or as a hex dump.
#pragma once

#include <QDialog>
#include <QPixmap>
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

    // The header's pictures: three 16 x 16 images side by side (an empty check box, a checked
    // one, a sort arrow), magenta where they are transparent.
    static QPixmap HeaderImageStrip();
    static QPixmap HeaderImage(int index);
    static constexpr int kCheckedImage = 1;

    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetColumnWidths();

    std::vector<ReportFile>& files;
    QTreeWidget* list;
    QLabel* nameValue;
    QLabel* descriptionValue;
    CROEdit* contents;
};
