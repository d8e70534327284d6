// The conversion thread of the execution page. It touches the page only through the progress
// interface, queued calls that change the page's controls, one blocking question, and the
// result event it posts last.
#include <QCoreApplication>
#include <memory>

#include "convert/face/failure_texts.h"
#include "convert/face/operations.h"
#include "ui/execute_page.h"
#include "ui/main_frame.h"
#include "ui/result_event.h"
#include "volumes/size_text.h"

namespace {

// The files the device could not read completely, named one per line; empty when there are none.
std::string DamagedText(const std::vector<std::string>& damaged)
{
    constexpr std::size_t kShown = 20;
    if (damaged.empty())
        return {};
    std::string text = std::string(kDamagedText) + "\n";
    for (std::size_t i = 0; i < damaged.size() && i < kShown; ++i)
        text += "\n" + damaged[i];
    if (damaged.size() > kShown)
        text += "\n... and " + std::to_string(damaged.size() - kShown) + " more (see the log).";
    return text;
}

}  // namespace

bool CExecuteProgressPage::AskOnUiThread(const std::string& question)
{
    bool yes = false;
    QMetaObject::invokeMethod(
        this,
        [this, &question, &yes] {
            yes = frame->Message(this, QString::fromStdString(question), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Question) == QMessageBox::Yes;
        },
        Qt::BlockingQueuedConnection);
    return yes;
}

bool CExecuteProgressPage::ConfirmOnUiThread(const ConversionSummary& summary)
{
    // What the user must know before the first write (an interruption that would lose the
    // volume, clusters many devices refuse) is asked here; nothing else stops the run.
    // An undo file asked for before its room was known: the room is told here too.
    std::string text;
    for (const auto& warning : summary.warnings)
        text += warning + "\n\n";
    // A run that finishes an interrupted conversion keeps no undo file: nothing to tell.
    if (!undoRoomShown && !summary.finishesInterrupted) {
        const std::uint64_t bytes = summary.undoBytes;
        const std::string refusal = summary.undoRefusal;
        QMetaObject::invokeMethod(
            this, [this, bytes, refusal] { ShowUndoRoom(bytes, refusal); }, Qt::QueuedConnection);
        if (keepUndo && refusal.empty())
            text += std::string("The undo file ") + kUndoFileName + " will take " + FormatSize(bytes) + " on FAT32.\n\n";
    }
    if (text.empty())
        return true;
    return AskOnUiThread(text + (summary.finishesInterrupted  ? kFinishConversionQuestion
                                 : summary.warnings.empty() ? "Convert this volume?"
                                                            : "Convert this volume anyway?"));
}

void CExecuteProgressPage::ConversionThread()
{
    const std::string volume = path.toStdString();
    // The engine is set before the window exists and never changed; a copy keeps it alive.
    const std::shared_ptr<IConversionEngine> engine = frame->Services().engine;
    // The plan of the undo box reads the volume; it stops before this thread takes it.
    if (planner.joinable())
        planner.join();
    SessionRequest request;
    request.path = volume;
    request.keepUndo = keepUndo;
    request.sink = this;
    request.ask = [this](const std::string& question) { return AskOnUiThread(question); };
    // An out-of-date record of an interrupted conversion: said, and dropped only when agreed to.
    request.askDropStale = [this](const std::string& question) {
        return AskOnUiThread(std::string(kStaleRecordFoundText) + "\n\n" + question);
    };
    request.confirm = [this](const ConversionSummary& summary) {
        writing = ConfirmOnUiThread(summary);
        declined = !writing;
        return writing.load();
    };
    request.taken = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                EnterConverting();
                StartClock();
            },
            Qt::QueuedConnection);
    };
    const SessionOutcome outcome = RunConversionSession(*engine, request);
    std::unique_ptr<SimpleException> result;
    std::string warning;
    if (outcome.failure) {
        result = std::make_unique<SimpleException>(*outcome.failure);
        result->message = FailureText(*outcome.failure, volume, Wording::kWizard);
        SetText(result->message);
    } else {
        warning = DamagedText(outcome.summary.damaged);
        if (outcome.summary.keepsUndo)
            undoKeptText = std::string(kUndoFileName) + " keeps the way back: \u2018quorvex-cli undo " + volume +
                           "\u2019 turns the volume back into the NTFS volume it was, as long as nothing on it "
                           "has changed.";
    }
    // The last thing this thread does with the page.
    QCoreApplication::postEvent(this, new CResultEvent(result.release(), warning));
}
