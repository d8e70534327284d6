// The program's message boxes: the caption is always the program's name in full, and the box
// is wide enough that no window manager shortens that caption, however short the text.
// Header-only, so that the error report's process (which does not link the wizard) shows the
// same boxes.
#pragma once

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "ui/app_info.h"

inline QString MessageBoxCaption() { return QString::fromLatin1(app_info::kProductName); }

// A box owned by `parent` (none: a top-level box); the caller shows it with exec() or open().
inline QMessageBox* MakeMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    auto* box = new QMessageBox(icon, MessageBoxCaption(), text, buttons, parent);
    // Room for the caption beside the title bar's own buttons: a spacer row across the box.
    const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
    const int width = std::max(280, title.horizontalAdvance(MessageBoxCaption()) + 200);
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box;
}

// Shows a modal box and returns the button chosen.
inline QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                                  QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    QMessageBox* box = MakeMessageBox(parent, icon, text, buttons);
    const auto chosen = static_cast<QMessageBox::StandardButton>(box->exec());
    delete box;
    return chosen;
}
