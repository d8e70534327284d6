// CQuorvexApp: the application object of the wizard's worker role.
#pragma once

#include <QApplication>
#include <memory>

class CMainFrame;

class CQuorvexApp : public QApplication {
public:
    CQuorvexApp(int& argc, char** argv);
    ~CQuorvexApp() override;

    // Creates and shows the main frame with the home page, then runs the event loop.
    int RunWizard();

    CMainFrame* MainFrame() const { return mainFrame.get(); }

private:
    std::unique_ptr<CMainFrame> mainFrame;
};
