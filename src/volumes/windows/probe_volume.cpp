/*
 * Identifies a volume by the drive letter in its path, asking Windows for the file system's name
 * and label instead of reading the device. A path without a letter yields kNothing, and a file
 * system it has no name for stays kFound with an empty fileSystem.
 */
#include "volumes/probe.h"

#include <windows.h>

#include <cerrno>

#include "platform/windows/system_text.h"

ProbeResult ProbeVolume(const std::string& path)
{
    ProbeResult result;
    const char letter = DriveLetterOf(path);
    if (!letter) {
        // An image file carries no volume the system has mounted: nothing to ask it about.
        result.status = ProbeResult::kNothing;
        return result;
    }
    const std::wstring root = std::wstring(1, static_cast<wchar_t>(letter)) + L":\\";
    wchar_t label[MAX_PATH + 1] = {};
    wchar_t fileSystem[MAX_PATH + 1] = {};
    DWORD serial = 0, longest = 0, flags = 0;
    if (!::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, &longest, &flags, fileSystem,
                                 MAX_PATH + 1)) {
        // Fetched at once, since a later API call may overwrite it; a drive without a medium gets
        // its own status so that callers can tell it from a failure.
        const DWORD code = ::GetLastError();
        result.status = code == ERROR_NOT_READY || code == ERROR_NO_MEDIA_IN_DRIVE ? ProbeResult::kNoMedium
                                                                                   : ProbeResult::kFailed;
        result.error = static_cast<int>(code);
        return result;
    }
    result.status = ProbeResult::kFound;
    const std::string name = Utf8FromWide(fileSystem);
    if (name == "NTFS" || name == "FAT32") {
        result.fileSystem = name;
    } else if (name == "FAT") {
        // The system says "FAT" for both; the count of clusters tells them apart.
        DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
        // 4084 clusters make FAT12, 4085 make FAT16; if the call fails, fileSystem stays empty.
        if (::GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
            result.fileSystem = clusters < 4085 ? "FAT12" : "FAT16";
    } else if (name == "exFAT") {
        result.fileSystem = "exFAT";
    }
    result.label = Utf8FromWide(label);
    return result;
}
