/*
 * Sets the program's identity, icon, style and font before any window exists, then creates the
 * main frame and runs the event loop until the wizard ends.
 */
#include "ui/quorvex_app.h"

#include <QIcon>
#include <QStyleFactory>

#include "ui/app_info.h"
#include "ui/drawing.h"
#include "ui/main_frame.h"

CQuorvexApp::CQuorvexApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setOrganizationName(app_info::kMakerName);
    setApplicationName(app_info::kProductName);
    setApplicationVersion(app_info::VersionText());
    setWindowIcon(QIcon(":/images/128.png"));
    // One look on every desktop: the pages draw their own colours around plain controls.
    if (QStyle* fusion = QStyleFactory::create("Fusion"))
        setStyle(fusion);
    RegisterTahoma();
}

// The frame and its pages go first, since widgets must not outlive the QApplication base.
CQuorvexApp::~CQuorvexApp()
{
    mainFrame.reset();
}

int CQuorvexApp::RunWizard()
{
    mainFrame = std::make_unique<CMainFrame>(SystemServices());
    mainFrame->show();
    return exec();
}
