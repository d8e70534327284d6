/*
 * Runs the wizard as a stack of full-size child pages of which the top one is shown. Going forward
 * hides the current page and pushes a new one; going back first brings the page below up to date
 * and shows it, then hides the pages that left and queues them for deletion. Resizing and the
 * question whether the window may close concern the top page alone.
 */
#include "ui/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QScreen>
#include <algorithm>

#include "ui/app_info.h"
#include "ui/base_page.h"
#include "ui/home_page.h"

ModelController::~ModelController()
{
    while (!pages.empty()) {
        delete pages.back();
        pages.pop_back();
    }
}

CMainFrame::CMainFrame(WizardServices services_) : services(std::move(services_))
{
    setWindowTitle(app_info::FrameTitle());
    setWindowIcon(QIcon(":/images/128.png"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    const QSize fitting = FittingClientSize();
    setMinimumSize(fitting);
    resize(fitting);
    PushPage(new CHomePage(this));
}

QSize CMainFrame::FittingClientSize() const
{
    // A large scale factor makes the screen small in our pixels (1280 x 800 at scale 2 is
    // 640 x 400): the pages then give up height (the summary box and the list shrink) so
    // that the window, with its title bar, still fits and Back and Next stay on the screen.
    QSize size(kClientWidth, kClientHeight);
    const QScreen* shown = screen();
    if (!shown)
        return size;
    const QRect room = shown->availableGeometry();
    // On a 640 x 400 screen with no panels the width is 632, cut to 602, and the height is 400 - 8
    // - 32 = 360, which is kept. Below kNarrowestClient the lower bound wins, even if the window
    // then exceeds the screen.
    size.setWidth(std::clamp(room.width() - kWindowFrame, kNarrowestClient.width(), kClientWidth));
    size.setHeight(std::clamp(room.height() - kWindowFrame - kTitleBar, kNarrowestClient.height(), kClientHeight));
    return size;
}

CMainFrame::~CMainFrame()
{
    // Pages still waiting for the event loop are deleted here; those on the stack follow in
    // ~ModelController, which runs before ~QWidget would delete its remaining children.
    DestroyLeftPages();
}

void CMainFrame::PushPage(CBasePage* page)
{
    if (!pages.empty())
        pages.back()->hide();
    page->setGeometry(rect());
    pages.push_back(page);
    page->show();
    page->FocusMainControl();
}

void CMainFrame::Reactivate(CBasePage* page)
{
    // Only the top page follows a resize of the frame, so a page that was covered may have an
    // outdated size.
    page->setGeometry(QRect(page->pos(), size()));
    page->OnReactivate();
    page->show();
    page->update();
    page->FocusMainControl();
}

void CMainFrame::PopPage()
{
    if (pages.size() < 2)
        return;
    CBasePage* old = pages.back();
    pages.pop_back();
    Reactivate(pages.back());
    old->hide();
    DestroyLater({old});
}

void CMainFrame::PopToFirstPage()
{
    if (pages.size() < 2)
        return;
    // Copies the stack from the top down without its bottom page: home, list, execution gives
    // execution, list.
    std::vector<CBasePage*> leaving(pages.rbegin(), pages.rend() - 1);
    pages.resize(1);
    Reactivate(pages.front());
    for (CBasePage* p : leaving)
        p->hide();
    DestroyLater(std::move(leaving));
}

void CMainFrame::DestroyLater(std::vector<CBasePage*> leaving)
{
    leftPages.insert(leftPages.end(), leaving.begin(), leaving.end());
    // With the frame as context, the call is dropped if the frame dies first. If two calls are
    // queued, the first deletes everything and the second finds nothing.
    QMetaObject::invokeMethod(this, [this] { DestroyLeftPages(); }, Qt::QueuedConnection);
}

void CMainFrame::DestroyLeftPages()
{
    if (leftPages.empty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<CBasePage*> leaving;
    // Empties the member before deleting, so a nested call during a page's destructor cannot
    // delete the same page twice.
    leaving.swap(leftPages);
    for (CBasePage* p : leaving)
        delete p;
    QApplication::restoreOverrideCursor();
}

QMessageBox::StandardButton CMainFrame::Message(QWidget* parent, const QString& text,
                                                QMessageBox::StandardButtons buttons, QMessageBox::Icon icon)
{
    return services.messageBox(parent, text, buttons, icon);
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!pages.empty())
        pages.back()->resize(size());
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (pages.empty() || pages.back()->CanClose())
        event->accept();
    else
        event->ignore();
}
