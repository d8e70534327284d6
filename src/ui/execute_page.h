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
class QTextEdit;

class CExecuteProgressPage : public CBasePage, public IProgressInfor {
public:
    enum class State { Ready, Converting, Finished };

    static constexpr int kTextBoxId = 0x6050;
    static constexpr int kTimerId = 10502;

    // The volume as the list showed it. Reads the frame's direction. For a conversion to FAT32
    // the conversion is planned at once in the background, for the room of the undo file. A
    // FAT32 volume that `canUndo` (it holds NTFSUNDO.BIN) is converted to NTFS only after the
    // summary says that this way back will be lost.
    CExecuteProgressPage(CMainFrame* frame, QString path, QString label, std::uint64_t totalBytes,
                         std::uint64_t freeBytes, bool canUndo = false);
    ~CExecuteProgressPage() override;

    // IProgressInfor, called on the conversion thread.
    void SetFraction(float fraction) override;
    void SetText(const std::string& text) override;

    bool CanClose() override;
    void OnCommand(int id) override;
    void OnEscape() override;

    State GetState() const;
    bool IsNtfsToFat32() const { return ntfsToFat32; }
    // "Elapsed Time: 00:00:05        Total Progress: 42%" once an NTFS-to-FAT32 conversion has
    // started; empty otherwise (the notes are shown instead).
    QString ProgressLine() const;
    QString StatusText() const;
    QString SummaryText() const;
    CDlgHeader* Header() const { return header; }
    const CWizardBtnGroup& Buttons() const { return buttons; }
    QProgressBar* ProgressBar() const { return progress; }
    QTextEdit* TextBox() const { return textBox; }
    // Keep the undo file; hidden for the conversion to NTFS. The note under it says what it
    // costs or why it cannot be kept.
    QCheckBox* UndoBox() const { return undoBox; }
    QLabel* UndoNote() const { return undoNote; }
    // The box a refused close shows while the conversion runs; null when none is open.
    QMessageBox* CloseBox() const { return closeBox; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void SetSummary();
    void PlanThread();
    void OnPlanned(const ConversionSummary* plan, const std::string& failure);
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
    const bool canUndo;
    const bool ntfsToFat32;

    bool converting = false;
    bool started = false;
    std::time_t startTime = 0;
    std::time_t currentTime = 0;

    mutable std::mutex statusLock;  // guards status, written by the conversion thread
    std::string status;

    QFont font;
    CDlgHeader* header;
    CWizardBtnGroup buttons;
    QTextEdit* textBox;
    QProgressBar* progress;
    QCheckBox* undoBox;
    QLabel* undoNote;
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
