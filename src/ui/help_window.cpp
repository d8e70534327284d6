/*
 * Offers the help page from the program's resources in two forms: a real file in a temporary
 * folder, and text in a dialog owned by the frame. Both read the same resource. The file's path is
 * kept for the run and the dialog is found again by its object name, so later calls reuse what the
 * first one made.
 */
#include "ui/help_window.h"

#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <memory>

#include "ui/main_frame.h"

namespace {

constexpr const char* kHelpResource = ":/help/help.html";

QByteArray HelpPage()
{
    QFile page(kHelpResource);
    // A resource that cannot be opened gives an empty array, so callers carry on with a blank
    // page.
    return page.open(QIODevice::ReadOnly) ? page.readAll() : QByteArray();
}

}  // namespace

QString BundledHelpFile()
{
    // Removed with the program's end; the browser has read the page by then.
    static std::unique_ptr<QTemporaryDir> folder;
    static QString path;
    if (!path.isEmpty() && QFile::exists(path))
        return path;
    // Reached again if the file has vanished; replacing the old object also deletes what is left
    // of its folder.
    folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        return {};
    QFile file(folder->filePath("quorvex-help.html"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(HelpPage()) < 0)
        return {};
    // Set only after a successful write, so a failed attempt is retried on the next call. The file
    // is closed on return, before the caller can use the path.
    path = file.fileName();
    return path;
}

void ShowHelpWindow(CMainFrame* frame)
{
    // Closing the dialog only hides it, as it is not set to delete itself, so it is still found
    // here.
    auto* window = frame->findChild<QDialog*>("helpWindow");
    if (!window) {
        window = new QDialog(frame);
        window->setObjectName("helpWindow");
        window->setWindowTitle("Quorvex Help");
        auto* text = new QTextBrowser(window);
        text->setOpenExternalLinks(false);
        text->setHtml(QString::fromUtf8(HelpPage()));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(text);
        window->resize(560, 380);
    }
    window->show();
    window->raise();
    window->activateWindow();
}
