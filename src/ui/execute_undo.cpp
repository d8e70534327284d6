// The way back on the execution page of the conversion to NTFS: a FAT32 volume that carries
// its undo file can be turned back into the NTFS volume it was (on a thread of its own, with
// the bar and the same end as a conversion), or the undo file can be dropped.
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "convert/face/failure_texts.h"
#include "convert/face/operations.h"
#include "ui/execute_page.h"
#include "ui/main_frame.h"
#include "ui/result_event.h"
#include "volumes/size_text.h"

void CExecuteProgressPage::StartUndo()
{
    if (converting || started)
        return;
    job = Job::Undo;
    writing = false;
    declined = false;
    EnterConverting();
    worker = std::thread(&CExecuteProgressPage::UndoThread, this);
    started = true;
}

void CExecuteProgressPage::UndoThread()
{
    const std::shared_ptr<IConversionEngine> engine = frame->Services().engine;
    UndoSessionRequest request;
    request.path = path.toStdString();
    request.sink = this;
    request.ask = [this](const std::string& question) { return AskOnUiThread(question); };
    request.confirm = [this](const UndoSummary& summary) {
        writing = AskOnUiThread(summary.resumes ? kFinishUndoQuestion : kUndoQuestion);
        declined = !writing;
        return writing.load();
    };
    request.taken = [this] { QMetaObject::invokeMethod(this, [this] { StartClock(); }, Qt::QueuedConnection); };
    const UndoSessionOutcome outcome = RunUndoSession(*engine, request);
    std::unique_ptr<SimpleException> result;
    if (outcome.failure) {
        result = std::make_unique<SimpleException>(*outcome.failure);
        result->message = FailureText(*outcome.failure, request.path, Wording::kWizard);
        SetText(result->message);
    }
    // The last thing this thread does with the page.
    QCoreApplication::postEvent(this, new CResultEvent(result.release()));
}

void CExecuteProgressPage::DropUndoFile()
{
    if (converting || started || !canUndo)
        return;
    if (frame->Message(this, kDropUndoQuestion, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) !=
        QMessageBox::Yes)
        return;
    UndoSessionRequest request;
    request.path = path.toStdString();
    request.drop = true;
    request.ask = [this](const std::string& question) {
        return frame->Message(this, QString::fromStdString(question), QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::Question) == QMessageBox::Yes;
    };
    // Only the FAT and the root directory change: quick enough to wait for here.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const UndoSessionOutcome outcome = RunUndoSession(*frame->Services().engine, request);
    QApplication::restoreOverrideCursor();
    if (outcome.failure) {
        frame->Message(this, QString::fromStdString(FailureText(*outcome.failure, request.path, Wording::kWizard)),
                       QMessageBox::Ok, QMessageBox::Warning);
        return;
    }
    canUndo = false;
    undoButton->hide();
    dropButton->hide();
    undoNote->hide();
    // The summary box takes back the room the way back had.
    Relayout();
    frame->Message(this,
                   QString::fromStdString(UndoDroppedText(FormatSize(outcome.droppedBytes))),
                   QMessageBox::Ok, QMessageBox::Information);
    FocusMainControl();
}
