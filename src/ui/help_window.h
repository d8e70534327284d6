// The help that works offline: the page bundled with the program, opened in the desktop's
// browser, or in a window of ours when no browser starts (a root session often has none).
#pragma once

#include <QString>

class CMainFrame;

// The bundled page as a file a browser can open, written once per run into a folder only this
// user can read; empty when it cannot be written.
QString BundledHelpFile();

// Shows the bundled page in a window of the frame's; a second call raises the same window.
void ShowHelpWindow(CMainFrame* frame);
