// quorvex-cli list: the volumes the wizard offers, for both directions, as a table on stdout.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_text.h"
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

constexpr const char* kCanUndoMark = "can be undone";

// "FAT32 (can be undone)" for a volume that carries the undo file of its conversion.
std::string FileSystemText(const VolumeInfo& v)
{
    return v.canUndo ? v.fileSystem + " (" + kCanUndoMark + ")" : v.fileSystem;
}

// The same table for scripts: the shape is in the manual page.
void PrintJson(const std::vector<VolumeInfo>& all)
{
    std::printf("{\n  \"volumes\": [");
    bool first = true;
    for (bool fromNtfs : {true, false}) {
        for (const auto& v : SelectVolumes(all, fromNtfs)) {
            std::printf("%s\n    {\"direction\": %s, \"device\": %s, \"label\": %s, \"fileSystem\": %s, "
                        "\"canUndo\": %s, \"totalBytes\": %llu, \"freeBytes\": ",
                        first ? "" : ",", fromNtfs ? "\"ntfs-to-fat32\"" : "\"fat-to-ntfs\"",
                        JsonString(v.path).c_str(), JsonString(v.label).c_str(), JsonString(v.fileSystem).c_str(),
                        v.canUndo ? "true" : "false", static_cast<unsigned long long>(v.totalBytes));
            if (v.spaceKnown)
                std::printf("%llu}", static_cast<unsigned long long>(v.freeBytes));
            else
                std::printf("null}");
            first = false;
        }
    }
    std::printf("%s]\n}\n", first ? "" : "\n  ");
}

}  // namespace

int RunList(int argc, char** argv)
{
    const bool json = argc == 2 && std::string(argv[1]) == "--json";
    if (argc != 1 && !json) {
        std::fputs("usage: quorvex-cli list [--json]\n", stderr);
        return kExitUsage;
    }
    CBlockVolumeSource source;
    const auto all = source.Enumerate();
    if (json) {
        PrintJson(all);
        return kExitOk;
    }
    // The file-system column widens only when a mark of a listed (FAT) volume needs the room.
    std::size_t fsWidth = 13;
    bool anyUndo = false;
    for (const auto& v : SelectVolumes(all, false)) {
        fsWidth = std::max(fsWidth, FileSystemText(v).size() + 2);
        anyUndo = anyUndo || v.canUndo;
    }
    std::printf("%s%s%s%s%s%s\n", Cell("DIRECTION", 15).c_str(), Cell("VOLUME", 20).c_str(), Cell("LABEL", 16).c_str(),
                Cell("FILE SYSTEM", fsWidth).c_str(), Cell("TOTAL SIZE", 12).c_str(), "FREE SPACE");
    for (bool fromNtfs : {true, false}) {
        for (const auto& v : SelectVolumes(all, fromNtfs)) {
            std::printf("%s%s%s%s%s%s\n", Cell(fromNtfs ? "NTFS to FAT32" : "FAT to NTFS", 15).c_str(),
                        Cell(v.path, 20).c_str(), Cell(v.label.empty() ? "-" : v.label, 16).c_str(),
                        Cell(FileSystemText(v), fsWidth).c_str(), Cell(FormatSize(v.totalBytes), 12).c_str(),
                        v.spaceKnown ? FormatSize(v.freeBytes).c_str() : "unknown");
        }
    }
    if (anyUndo)
        std::printf("\n%s: quorvex-cli undo VOLUME turns it back into the NTFS volume it was.\n", kCanUndoMark);
    return kExitOk;
}
