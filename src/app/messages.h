// The few message boxes the start-up roles show before (or without) a main window: no owner,
// the default caption. Test builds record them instead (see test_hooks.h).
#pragma once

#include <QMessageBox>

void ShowRoleMessage(const char* text, QMessageBox::Icon icon = QMessageBox::Information);
