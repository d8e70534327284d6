#include "ui/fat_to_ntfs_runner.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>
#include <new>
#include <system_error>

#include "convert/face/failure_texts.h"
#include "log/log.h"
#include "sysconv/system_converter.h"
#include "ui/result_event.h"

namespace {

// Appends each read to the text box on the UI thread. The calls are queued to the text box,
// so they run before the result event the runner posts after them, and never after the page
// (and its text box) are gone.
class TextBoxOutput : public IConverterOutput {
public:
    explicit TextBoxOutput(QTextEdit* box) : box(box) {}

    void AppendOutput(const std::string& text) override
    {
        QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QTextEdit* target = box;
        QMetaObject::invokeMethod(
            box,
            [target, shown] {
                QTextCursor end(target->document());
                end.movePosition(QTextCursor::End);
                end.insertText(shown);
                target->verticalScrollBar()->setValue(target->verticalScrollBar()->maximum());
            },
            Qt::QueuedConnection);
    }

private:
    QTextEdit* box;
};

void RunnerThread(QObject* page, QTextEdit* textBox, const std::string& path, const std::string& label)
{
    TextBoxOutput output(textBox);
    std::unique_ptr<SimpleException> result;
    try {
        result = RunSystemConverter({path, label}, output);
    } catch (const std::bad_alloc&) {
        result = std::make_unique<SimpleException>(OutOfMemoryFailure());
    }
    // The last thing this thread does with the page.
    QCoreApplication::postEvent(page, new CResultEvent(result.release()));
}

}  // namespace

std::thread StartFatToNtfsRunner(QObject* page, QTextEdit* textBox, const std::string& path, const std::string& label)
{
    // The output is appended as it comes; keeping it undoable would only hold memory.
    textBox->setUndoRedoEnabled(false);
    try {
        return std::thread(RunnerThread, page, textBox, path, label);
    } catch (const std::system_error& e) {
        LogError("The converter thread cannot start: %s", e.what());
        QCoreApplication::postEvent(
            page, new CResultEvent(new SimpleException("pthread_create", FailureCause::kConverterNotStarted, e.code().value())));
        return std::thread();
    }
}
