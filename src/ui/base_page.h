// CBasePage: one page of the wizard, filling the main frame's client area.
#pragma once

#include <QWidget>

class CMainFrame;

class CBasePage : public QWidget {
public:
    // Created as a visible child of the frame at a provisional rectangle; PushPage sizes it.
    explicit CBasePage(CMainFrame* frame);

    // True when the main window may close now.
    virtual bool CanClose() { return true; }
    // The page is the top page again after a Back or Finish.
    virtual void OnReactivate() {}
    // A command of the page's buttons: 7001 home page, 7002 Back, 7004 help. Pages handle
    // 7003 (Next) and their own commands and pass the rest here.
    virtual void OnCommand(int id);

    CMainFrame* Frame() const { return frame; }

    // Opens one of our web pages in the desktop's browser; says so when none could be started.
    void OpenWebPage(const char* url);
    // The bundled help page in the browser, or in a window of ours when none starts.
    void OpenHelp();

    // Escape: what the page's Back button does, when it has one and it is enabled.
    virtual void OnEscape() {}

    // Gives the keyboard to the control a user of this page starts with, so that Enter, the
    // arrows and Escape work without a Tab first. Called each time the page comes on top.
    virtual void FocusMainControl() {}

protected:
    CMainFrame* frame;
};

// Connects a button's click to page->OnCommand(id). The command runs from the event loop,
// after the click has been handled, so that it may leave and destroy the page.
class QAbstractButton;
void ConnectCommand(QAbstractButton* button, CBasePage* page, int id);
