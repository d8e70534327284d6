/*
 * Maps libblkid's type to the list's names; a vfat or msdos volume of another version stays
 * unnamed.
 */
#include "volumes/probe.h"

std::string FileSystemName(const std::string& type, const std::string& version)
{
    if (type == "ntfs")
        return "NTFS";
    if (type == "vfat" || type == "msdos") {
        if (version == "FAT12" || version == "FAT16" || version == "FAT32")
            return version;
        return "";
    }
    if (type == "exfat")
        return "exFAT";
    return "";
}
