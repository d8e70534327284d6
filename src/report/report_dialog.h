// CDlg: the error report window of the -report process. It says what happened, takes the
// user's description, lists what the report holds (through CDetails) and sends it or not.
#pragma once

#include <QDialog>
#include <vector>

#include "report/report_files.h"
#include "report/report_services.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class CDlg : public QDialog {
public:
    static constexpr int kDescriptionLimit = 131072;
    static constexpr int kNoteLimit = 65533;
    static constexpr int kSubjectLimit = 998;
    // The description, in the archive when no mail could carry it.
    static constexpr const char* kNoteFileName = "description.txt";

    explicit CDlg(ReportServices services, QWidget* parent = nullptr);

    // "Click Here.": the contents dialog, when there is anything to show.
    void ShowDetails();
    // "Send Error Report".
    void Send();

    std::vector<ReportFile>& Files() { return files; }
    QPlainTextEdit* Description() const { return description; }
    QPushButton* SendButton() const { return sendButton; }
    QPushButton* DontSendButton() const { return dontSendButton; }
    QLabel* Header() const { return header; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Packs the checked files and `note` (as kNoteFileName) into the archive anew.
    bool ZipWithNote(const QString& note);

    ReportServices services;
    std::vector<ReportFile> files;
    QLabel* header;
    QPlainTextEdit* description;
    QPushButton* sendButton;
    QPushButton* dontSendButton;
};
