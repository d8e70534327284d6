// CExecuteProgressPage: the last page. Shows the chosen volume, runs the conversion on a
// worker thread and follows it with a progress bar, the elapsed time and a status text.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "core/failure.h"
#include "core/progress.h"
#include "ui/base_page.h"
#include "ui/wizard_buttons.h"

class CDlgHeader;
struct ConversionSummary;
class QCheckBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTextEdit;

class CExecuteProgressPage : public CBasePage, public IProgressInfor {
public:
    enum class State { Ready, Converting, Finished };

    static constexpr int kTextBoxId = 0x6050;
    static constexpr int kTimerId = 10502;

    // The volume as the list showed it (`canUndo`: a FAT32 volume that carries its undo file).
    // Reads the frame's direction. For a conversion to FAT32 the conversion is planned at once
    // in the background: a volume it would refuse is refused here, before Convert.
    CExecuteProgressPage(CMainFrame* frame, QString path, QString label, std::uint64_t totalBytes,
                         std::uint64_t freeBytes, bool canUndo = false, const QString& fileSystem = {});
    ~CExecuteProgressPage() override;

    // IProgressInfor, called on the conversion thread.
    void SetFraction(float fraction) override;
    void SetText(const std::string& text) override;

    bool CanClose() override;
    void OnCommand(int id) override;
    void OnEscape() override;
    void FocusMainControl() override;

    State GetState() const;
    bool IsNtfsToFat32() const { return ntfsToFat32; }
    // The background plan found a reason the volume cannot be converted; Convert is off.
    bool PlanRefused() const { return !planRefusal.isEmpty(); }
    // "Elapsed Time: 00:00:05        Total Progress: 42%" once an NTFS-to-FAT32 conversion has
    // started; empty otherwise (the notes are shown instead).
    QString ProgressLine() const;
    QString StatusText() const;
    QString SummaryText() const;
    CDlgHeader* Header() const { return header; }
    // The number of the page's picture (the direction, and for FAT the volume's own kind).
    int ImageId() const { return imageId; }
    const CWizardBtnGroup& Buttons() const { return buttons; }
    QProgressBar* ProgressBar() const { return progress; }
    QTextEdit* TextBox() const { return textBox; }
    // Keep the undo file; hidden for the conversion to NTFS. The note under it says what it
    // costs or why it cannot be kept.
    QCheckBox* UndoBox() const { return undoBox; }
    QLabel* UndoNote() const { return undoNote; }
    // The way back, offered on the conversion to NTFS of a volume that carries its undo file.
    QPushButton* UndoButton() const { return undoButton; }
    QPushButton* DropButton() const { return dropButton; }
    // The box a refused close shows while the conversion runs; null when none is open.
    QMessageBox* CloseBox() const { return closeBox; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void SetSummary();
    void PlanThread();
    void OnPlanned(const ConversionSummary* plan, const std::string& failure, bool refused);
    void ShowPlanRefusal(const QString& reason);
    QString PlanLines(const ConversionSummary& plan) const;
    void AppendToTextBox(const QString& text);
    enum class Ending { None, Done, Refused, Cancelled, Failed };
    void ShowStopped(Ending how);
    bool ConfirmFatToNtfs();
    // The undo box (or the way back) under the summary; a volume refused by its plan has none.
    bool HasUndoArea() const { return (ntfsToFat32 && planRefusal.isEmpty()) || canUndo; }
    void Relayout();
    // The bar and the progress line: for the conversion to FAT32 and for the undo.
    bool ShowsBar() const { return ntfsToFat32 || job == Job::Undo; }
    void StartUndo();
    void UndoThread();
    void DropUndoFile();
    void ShowUndoRoom(std::uint64_t bytes, const std::string& refusal);
    void StopPlanning();
    void EnterConverting();
    void StartClock();
    void Tick();
    void OnResult(SimpleException* result, const std::string& warning = {});
    void ConversionThread();
    bool AskOnUiThread(const std::string& question);
    bool ConfirmOnUiThread(const ConversionSummary& summary);

    QRect ProgressLineStrip() const;
    QRect StatusStrip() const;
    QRect NotesArea() const;
    int NotesTop() const;

    // The volume.
    const QString path;
    const QString label;
    const std::uint64_t totalBytes;
    const std::uint64_t freeBytes;
    const bool ntfsToFat32;
    bool canUndo;  // until the undo file is dropped
    enum class Job { Convert, Undo } job = Job::Convert;

    bool converting = false;
    bool started = false;
    // How the last run ended, for the progress line: the bar no longer tells.
    Ending ending = Ending::None;
    // Set by the conversion thread once the user has said yes and writing begins: a failure
    // before is a refusal (nothing written), after it a failure.
    std::atomic<bool> writing {false};
    std::atomic<bool> declined {false};  // the user said no to the question before it
    // The plan's refusal, shown in the summary; and what a fine plan adds to the summary.
    QString planRefusal;
    QString planLines;
    std::time_t startTime = 0;
    std::time_t currentTime = 0;
    double fractionDone = 0;  // as the bar shows it, for the time remaining

    mutable std::mutex statusLock;  // guards status, written by the conversion thread
    std::string status;

    QFont font;
    CDlgHeader* header;
    CWizardBtnGroup buttons;
    QTextEdit* textBox;
    QProgressBar* progress;
    QCheckBox* undoBox;
    QLabel* undoNote;
    QPushButton* undoButton;
    QPushButton* dropButton;
    int imageId;
    QPixmap image;
    QTimer timer;
    std::thread worker;

    // The plan for the undo box: a thread of its own, stopped (through its progress) when the
    // conversion starts or the page goes.
    std::thread planner;
    std::atomic<bool> stopPlan {false};
    bool undoRoomKnown = false;     // the box shows the room (or the refusal)
    // Fixed when Convert is clicked, before the conversion thread starts; read by that thread.
    bool keepUndo = false;
    bool undoRoomShown = false;
    // What the conversion thread adds to a successful result about the undo file it left;
    // read after the thread has ended.
    std::string undoKeptText;
    QPointer<QMessageBox> closeBox;
};
