#include "app/messages.h"

#include <QApplication>
#include <memory>

#include "app/test_hooks.h"

void ShowRoleMessage(const char* text, QMessageBox::Icon icon)
{
    if (test_hooks::RecordMessage(text))
        return;
    // The supervisor has no application object of its own; make one just for the box.
    std::unique_ptr<QApplication> ownApp;
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "quorvex";
        static char* argv[] = {name, nullptr};
        ownApp = std::make_unique<QApplication>(argc, argv);
    }
    QMessageBox box(icon, QString(), QString::fromUtf8(text), QMessageBox::Ok);
    box.exec();
}
