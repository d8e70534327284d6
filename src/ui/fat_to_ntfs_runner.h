// The FAT-to-NTFS direction: the system converter runs on threads of its own and reports to
// the execution page through the page's progress interface and its result event.
#pragma once

#include <string>

class QObject;

inline constexpr const char* kFatToNtfsUnavailable =
    "Converting FAT/FAT32 to NTFS is not available yet in this version.";

// Starts the conversion of `path` to NTFS for `page`, which receives the result event.
void StartFatToNtfsRunner(QObject* page, const std::string& path);
