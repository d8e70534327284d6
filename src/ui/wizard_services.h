// What the wizard takes from outside: where volumes come from, the engine, message boxes
// and the browser. The application gives the real ones; tests give doubles so that every
// question can be answered and recorded.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "convert/face/engine.h"
#include "volumes/volume_info.h"

// Shows `text` with `icon` (the information icon but for warnings) and `buttons`; returns the
// button chosen.
using MessageBoxFn = std::function<QMessageBox::StandardButton(QWidget* parent, const QString& text,
                                                               QMessageBox::StandardButtons buttons, QMessageBox::Icon icon)>;

struct WizardServices {
    std::shared_ptr<IVolumeSource> volumes;
    std::shared_ptr<IConversionEngine> engine;
    MessageBoxFn messageBox;
    // Opens a web page in the desktop's browser; false when no browser could be started.
    std::function<bool(const QUrl&)> openUrl;
};

// The block devices, the real engine, QMessageBox and the desktop's browser.
WizardServices SystemServices();
