// The conversion thread of the execution page. It touches the page only through the progress
// interface, queued calls that change the page's controls, one blocking question, and the
// result event it posts last.
#include <QCoreApplication>
#include <memory>
#include <new>

#include "convert/undo.h"
#include "ui/conversion_engine.h"
#include "ui/execute_page.h"
#include "ui/main_frame.h"
#include "ui/result_event.h"
#include "volumes/size_text.h"

namespace {

// Framework messages are cut at this many characters, as the original design did.
constexpr std::size_t kMaxErrorText = 260;

std::string SelfText(const std::string& path)
{
    return "The program self is running on the volume '" + path +
           "' which will be converted,\nplease put Quorvex installs to other volume and try again.";
}

std::string OpenFailedText(const std::string& path)
{
    return "Opening the volume '" + path + "' is failed, \nplease try to close the programs that is running on this volume.";
}

std::string SystemVolumeText(const std::string& path)
{
    return "The volume '" + path + "' holds the running system; it is never converted.";
}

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

void CExecuteProgressPage::Fail(const std::string& message, std::unique_ptr<SimpleException>& result)
{
    SetText(message);
    result = std::make_unique<SimpleException>(message);
}

void CExecuteProgressPage::ConversionThread()
{
    const std::string volume = path.toStdString();
    // The engine is set before the window exists and never changed; a copy keeps it alive.
    const std::shared_ptr<IConversionEngine> engine = frame->Services().engine;
    std::unique_ptr<SimpleException> result;
    std::string warning;
    VolumeHandle handle;
    // The plan of the undo box reads the volume; it stops before this thread takes it.
    if (planner.joinable())
        planner.join();
    try {
        if (engine->HoldsRunningExecutable(volume))
            ThrowFailure(SelfText(volume));
        // The list never offers it; refuse it here too rather than trust every caller.
        if (engine->IsSystemVolume(volume))
            ThrowFailure(SystemVolumeText(volume));
        QMetaObject::invokeMethod(this, [this] { EnterConverting(); }, Qt::QueuedConnection);
        handle = engine->LockVolume(volume, [this](const std::string& q) { return AskOnUiThread(q); });
        if (!handle.IsOpen())
            ThrowFailure(OpenFailedText(volume));
        QMetaObject::invokeMethod(this, [this] { StartClock(); }, Qt::QueuedConnection);
        // What the user must know before the first write (an interruption that would lose the
        // volume, clusters many devices refuse) is asked here; nothing else stops the run.
        // An undo file asked for before its room was known: the room is told here too.
        const ConversionSummary done = engine->Convert(handle, this, keepUndo, [this](const ConversionSummary& summary) {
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
                    text += std::string("The undo file ") + kUndoFileName + " will take " + FormatSize(bytes) +
                            " on FAT32.\n\n";
            }
            if (text.empty())
                return true;
            return AskOnUiThread(text + (summary.finishesInterrupted  ? "Finish the interrupted conversion to FAT32?"
                                         : summary.warnings.empty() ? "Convert this volume?"
                                                                    : "Convert this volume anyway?"));
        });
        warning = DamagedText(done.damaged);
        if (done.keepsUndo)
            undoKeptText = std::string(kUndoFileName) + " keeps the way back: \u2018quorvex-cli undo " + volume +
                           "\u2019 turns the volume back into the NTFS volume it was, as long as nothing on it "
                           "has changed.";
    } catch (const SimpleException& e) {
        SetText(e.message);
        result = std::make_unique<SimpleException>(e);
    } catch (const std::bad_alloc&) {
        Fail("Out of memory. Please increase the RAM of your computer and try again.", result);
    } catch (const std::exception& e) {
        Fail(std::string(e.what()).substr(0, kMaxErrorText), result);
    } catch (...) {
        Fail("The conversion stopped on an unexpected error.", result);
    }
    if (handle.IsOpen())
        engine->ReleaseVolume(handle);
    // The last thing this thread does with the page.
    QCoreApplication::postEvent(this, new CResultEvent(result.release(), warning));
}
