// The FAT-to-NTFS direction in the wizard: the system converter runs on a thread of its own,
// its output goes to the execution page's text box and its result to the page's result event.
#pragma once

#include <string>
#include <thread>

class QObject;
class QTextEdit;

// Starts the runner thread for `page`. The converter's output is appended to `textBox` on the
// UI thread; the result event posted to `page` is the thread's last act, after the output
// reader has ended. The page owns the returned thread and joins it once the result arrived
// (or when it is destroyed, which it never is while converting).
std::thread StartFatToNtfsRunner(QObject* page, QTextEdit* textBox, const std::string& path, const std::string& label);
