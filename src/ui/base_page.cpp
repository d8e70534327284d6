/*
 * Gives the wizard's pages their shared behaviour: Escape, the common button commands, and opening
 * web and help pages through the frame's services. Clicks reach OnCommand through ConnectCommand,
 * and a derived page passes on what it does not handle.
 */
#include "ui/base_page.h"

#include <QAbstractButton>
#include <QShortcut>

#include "ui/app_info.h"
#include "ui/help_window.h"
#include "ui/main_frame.h"

CBasePage::CBasePage(CMainFrame* frame) : QWidget(frame), frame(frame)
{
    setGeometry(0, 0, 10, 10);
    // Escape goes Back from whichever control of the page has the focus.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits the shortcut to focus inside this page, so other pages in the same window do not
    // compete for Escape.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, this, [this] { OnEscape(); }, Qt::QueuedConnection);
}

void CBasePage::OpenWebPage(const char* url)
{
    if (frame->Services().openUrl(QUrl(QString::fromLatin1(url))))
        return;
    frame->Message(this, QString("No web browser could be started to open %1.").arg(QString::fromLatin1(url)),
                   QMessageBox::Ok, QMessageBox::Warning);
}

void CBasePage::OpenHelp()
{
    const QString file = BundledHelpFile();
    if (!file.isEmpty() && frame->Services().openUrl(QUrl::fromLocalFile(file)))
        return;
    ShowHelpWindow(frame);
}

void CBasePage::OnCommand(int id)
{
    switch (id) {
    case cmd::kHomepage:
        OpenWebPage(app_info::kHomeUrl);
        break;
    case cmd::kBack:
        // The page may be destroyed by this, so no member is touched afterwards.
        frame->PopPage();
        break;
    case cmd::kHelp:
        OpenHelp();
        break;
    default:
        break;
    }
}

// With `page` as context, Qt drops a click still queued when the page is destroyed.
void ConnectCommand(QAbstractButton* button, CBasePage* page, int id)
{
    QObject::connect(button, &QAbstractButton::clicked, page, [page, id] { page->OnCommand(id); },
                     Qt::QueuedConnection);
}
