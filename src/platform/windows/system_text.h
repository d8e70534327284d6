// What every Windows source of the platform shares: UTF-16 paths and errno values for the
// codes GetLastError returns. No system header here: the sources include windows.h themselves.
#pragma once

#include <string>

// The UTF-16 path CreateFileW wants for a UTF-8 path; "X:" (a drive letter alone) names the
// volume, \\.\X:, as it does on the command line of the system's own tools.
std::wstring SystemPath(const std::string& path);

// True for the paths of volumes and disks (\\.\X:, \\.\PhysicalDrive0, X:) rather than files.
bool NamesDevice(const std::string& path);

// The drive letter of "X:" or "\\.\X:" (upper case); 0 for any other path.
char DriveLetterOf(const std::string& path);

// The number N of a whole disk \\.\PhysicalDriveN; -1 for any other path.
long DiskNumberOf(const std::string& path);

std::string Utf8FromWide(const std::wstring& text);

// The errno value for a GetLastError code, for the causes the engine tells apart: in use
// (EBUSY), read-only (EROFS), no medium (ENODEV: the C runtime has no ENOMEDIUM), no room
// (ENOSPC), no such volume (ENOENT), no rights (EACCES), the end of the medium (ENXIO),
// a refused argument (EINVAL); EIO for every other failure.
int ErrnoFromSystemError(unsigned long code);

// Sets errno from GetLastError() and keeps the code for LastSystemErrorCode; returns false,
// for the failing calls' own returns.
bool FailWithLastError();

// The GetLastError code the last FailWithLastError on this thread kept.
unsigned long LastSystemErrorCode();
