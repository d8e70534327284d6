#include "ui/base_page.h"

#include <QAbstractButton>

#include "ui/app_info.h"
#include "ui/main_frame.h"

CBasePage::CBasePage(CMainFrame* frame) : QWidget(frame), frame(frame)
{
    setGeometry(0, 0, 10, 10);
}

void CBasePage::OnCommand(int id)
{
    switch (id) {
    case cmd::kHomepage:
        frame->Services().openUrl(QUrl(app_info::kHomeUrl));
        break;
    case cmd::kBack:
        frame->PopPage();
        break;
    case cmd::kHelp:
        frame->Services().openUrl(QUrl(app_info::kHelpUrl));
        break;
    default:
        break;
    }
}

void ConnectCommand(QAbstractButton* button, CBasePage* page, int id)
{
    QObject::connect(button, &QAbstractButton::clicked, page, [page, id] { page->OnCommand(id); },
                     Qt::QueuedConnection);
}
