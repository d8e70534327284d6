#include "ui/wizard_services.h"

#include <QDesktopServices>

#include "ui/app_info.h"

WizardServices SystemServices()
{
    WizardServices s;
    s.volumes = std::make_shared<CBlockVolumeSource>();
    s.engine = MakeVolumeEngine();
    s.messageBox = [](QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) {
        QMessageBox box(icon, app_info::kProductName, text, buttons, parent);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };
    s.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return s;
}
