// quorvex-cli list: the volumes the wizard offers, for both directions, as a table on stdout.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_text.h"
#include "cli/system_texts.h"
#include "platform/process.h"
#include "volumes/size_text.h"
#include "volumes/volume_info.h"

namespace {

// Characters of UTF-8 text: a label may hold letters of more than one byte.
std::size_t Chars(const std::string& text)
{
    std::size_t chars = 0;
    for (unsigned char c : text)
        chars += (c & 0xC0) != 0x80;
    return chars;
}

// Pads to `width` characters.
std::string Cell(std::string text, std::size_t width)
{
    const std::size_t chars = Chars(text);
    if (chars < width)
        text.append(width - chars, ' ');
    return text;
}

constexpr const char* kCanUndoMark = "can be undone";
constexpr const char* kToFinishMark = "conversion to finish";
constexpr const char* kNeedsRootText = "No volume could be opened: listing volumes needs administrator rights.";

// "FAT32 (can be undone)" for a volume that carries the undo file of its conversion, "FAT32
// (conversion to finish)" for one a cut conversion to FAT32 left with its ready mark.
std::string FileSystemText(const VolumeInfo& v)
{
    if (v.awaitsFinish)
        return v.fileSystem + " (" + kToFinishMark + ")";
    return v.canUndo ? v.fileSystem + " (" + kCanUndoMark + ")" : v.fileSystem;
}

// The volumes of one direction as the list shows them: a volume whose conversion to FAT32 waits
// to be finished is not offered for the conversion to NTFS, but as what `convert` does with it.
std::vector<VolumeInfo> ListedVolumes(const std::vector<VolumeInfo>& all, bool fromNtfs)
{
    std::vector<VolumeInfo> listed = SelectVolumes(all, fromNtfs);
    if (fromNtfs)
        for (const VolumeInfo& v : all)
            if (v.awaitsFinish && !v.systemVolume && v.fileSystem.rfind("NTFS", 0) != 0)
                listed.push_back(v);
    return listed;
}

using Row = std::vector<std::string>;

// The same table for scripts: the shape is in the manual page.
void PrintJson(const std::vector<VolumeInfo>& all)
{
    std::printf("{\n  \"volumes\": [");
    bool first = true;
    for (bool fromNtfs : {true, false}) {
        for (const auto& v : ListedVolumes(all, fromNtfs)) {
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
    // Only volumes this process may open for writing are listed: without root, none is.
    if (!RunsPrivileged() && SelectVolumes(all, true).empty() && SelectVolumes(all, false).empty()) {
        std::fprintf(stderr, "%s %s\n", kNeedsRootText, kPrivilegeHint);
        return kExitNoVolume;
    }
    if (json) {
        PrintJson(all);
        return kExitOk;
    }
    std::vector<Row> rows {{"DIRECTION", "VOLUME", "LABEL", "FILE SYSTEM", "TOTAL SIZE", "FREE SPACE"}};
    bool anyUndo = false, anyToFinish = false;
    for (bool fromNtfs : {true, false}) {
        for (const auto& v : ListedVolumes(all, fromNtfs)) {
            rows.push_back({fromNtfs ? "NTFS to FAT32" : "FAT to NTFS", v.path, v.label.empty() ? "-" : v.label,
                            FileSystemText(v), FormatSize(v.totalBytes),
                            v.spaceKnown ? FormatSize(v.freeBytes) : "unknown"});
            anyUndo = anyUndo || (v.canUndo && !v.awaitsFinish);
            anyToFinish = anyToFinish || v.awaitsFinish;
        }
    }
    // Each column as wide as its longest cell and two spaces, however long a label is.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const Row& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Chars(row[i]) + 2);
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i + 1 < row.size(); ++i)
            line += Cell(row[i], widths[i]);
        std::printf("%s%s\n", line.c_str(), row.back().c_str());
    }
    if (anyUndo)
        std::printf("\n%s: quorvex-cli undo VOLUME turns it back into the NTFS volume it was.\n", kCanUndoMark);
    if (anyToFinish)
        std::printf("\n%s: a conversion to FAT32 was cut off in its last step; quorvex-cli convert VOLUME finishes it "
                    "(only then can the volume be converted to NTFS).\n",
                    kToFinishMark);
    return kExitOk;
}
