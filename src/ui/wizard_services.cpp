/*
 * Wires the wizard to the real block devices, engine, message boxes and browser, as callables and
 * shared objects the caller can replace one by one.
 */
#include "ui/wizard_services.h"

#include <QDesktopServices>

#include "ui/message_box.h"

WizardServices SystemServices()
{
    WizardServices s;
    s.volumes = std::make_shared<CBlockVolumeSource>();
    s.engine = MakeVolumeEngine();
    s.messageBox = [](QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) {
        return ShowMessageBox(parent, icon, text, buttons);
    };
    s.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return s;
}
