// quorvex-cli list: the volumes the wizard offers, for both directions, as a table on stdout.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "volumes/size_text.h"
#include "volumes/volume_info.h"

namespace {

// Pads to `width` characters; a label may hold letters of more than one byte (UTF-8).
std::string Cell(std::string text, std::size_t width)
{
    std::size_t chars = 0;
    for (unsigned char c : text)
        chars += (c & 0xC0) != 0x80;
    if (chars < width)
        text.append(width - chars, ' ');
    return text;
}

}  // namespace

int RunList(int argc, char** argv)
{
    (void)argv;
    if (argc != 1) {
        std::fputs("usage: quorvex-cli list\n", stderr);
        return kExitUsage;
    }
    CBlockVolumeSource source;
    const auto all = source.Enumerate();
    std::printf("%s%s%s%s%s%s\n", Cell("DIRECTION", 15).c_str(), Cell("VOLUME", 20).c_str(), Cell("LABEL", 16).c_str(),
                Cell("FILE SYSTEM", 13).c_str(), Cell("TOTAL SIZE", 12).c_str(), "FREE SPACE");
    for (bool fromNtfs : {true, false}) {
        for (const auto& v : SelectVolumes(all, fromNtfs)) {
            std::printf("%s%s%s%s%s%s\n", Cell(fromNtfs ? "NTFS to FAT32" : "FAT to NTFS", 15).c_str(),
                        Cell(v.path, 20).c_str(), Cell(v.label.empty() ? "-" : v.label, 16).c_str(),
                        Cell(v.fileSystem, 13).c_str(), Cell(FormatSize(v.totalBytes), 12).c_str(),
                        v.spaceKnown ? FormatSize(v.freeBytes).c_str() : "unknown");
        }
    }
    return kExitOk;
}
