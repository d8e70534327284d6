#include "app/messages.h"

#include <QApplication>
#include <cstdio>
#include <memory>

#include "app/display_check.h"
#include "app/test_hooks.h"
#include "ui/message_box.h"

void ShowRoleMessage(const char* text, QMessageBox::Icon icon)
{
    if (test_hooks::RecordMessage(text))
        return;
    // The supervisor has no application object of its own; make one just for the box.
    std::unique_ptr<QApplication> ownApp;
    if (!QApplication::instance()) {
        // Without a display the message can only go to the terminal.
        if (const std::string problem = DisplayProblem(); !problem.empty()) {
            std::fprintf(stderr, "quorvex: %s\n", text);
            return;
        }
        static int argc = 1;
        static char name[] = "quorvex";
        static char* argv[] = {name, nullptr};
        ownApp = std::make_unique<QApplication>(argc, argv);
    }
    ShowMessageBox(nullptr, icon, QString::fromUtf8(text));
}
