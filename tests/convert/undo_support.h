// Judging the way back from FAT32 to NTFS with tools we did not write: what the NTFS volume
// was (its files through ntfs-3g, its allocation bitmap through icat, its tree through fls),
// what the FAT32 volume holds of the undo file (mtools), and whether the NTFS volume an undo
// leaves is the original in every sector NTFS uses.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "conversion_support.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace undo_test {

using Contents = std::map<std::string, std::string>;

inline constexpr std::uint64_t kSector = 512;

inline std::uint64_t Le(const std::string& bytes, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return v;
}

inline void WriteWhole(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool CanJudgeUndo()
{
    return CanMakeNtfsImages() && CanJudgeFat() && HasProgram("icat") && HasProgram("fls") &&
           HasProgram("mshowfat") && ::access(kCli.c_str(), X_OK) == 0;
}
inline constexpr const char* kNeeds =
    "needs root, FUSE, mkntfs, ntfs-3g, dosfstools, mtools, sleuthkit and quorvex-cli";

// What an NTFS volume was, taken from its image before the conversion.
struct NtfsOriginal {
    std::string bytes;
    std::uint64_t clusterBytes = 0;
    std::uint64_t totalSectors = 0;  // the backup boot sector lies there
    std::string bitmap;              // $Bitmap, read by icat
    std::string listing;             // fls -r -p
    Contents files;                  // through ntfs-3g
};

// Reads the volume of `mounted` (unmounted when called).
inline NtfsOriginal TakeOriginal(NtfsImage& mounted)
{
    NtfsOriginal o;
    // ntfs-3g writes to what it mounts: the files first, the bytes after.
    if (mounted.Mount()) {
        o.files = MountedContents(mounted.mountPoint);
        mounted.Unmount();
    }
    o.bytes = ReadWholeFile(mounted.image);
    const unsigned spc = static_cast<unsigned char>(o.bytes.at(13));
    const std::uint64_t bps = Le(o.bytes, 11, 2);
    o.clusterBytes = spc <= 0x80 ? bps * spc : std::uint64_t {1} << (256 - spc);
    o.totalSectors = Le(o.bytes, 0x28, 8);
    o.bitmap = RunCommand("icat " + ShellQuote(mounted.image) + " 6").output;
    o.listing = RunCommand("fls -r -p " + ShellQuote(mounted.image)).output;
    return o;
}

// Where `restored` is not the original: both boot sectors, and every cluster the original's
// $Bitmap marks used. Empty when it is; otherwise the first few places.
inline std::string UsedSectorsDiffer(const NtfsOriginal& o, const std::string& restored)
{
    std::ostringstream problems;
    if (restored.size() != o.bytes.size())
        return "the image is " + std::to_string(restored.size()) + " bytes, was " + std::to_string(o.bytes.size()) + "\n";
    for (std::uint64_t s : {std::uint64_t {0}, o.totalSectors}) {
        if ((s + 1) * kSector <= o.bytes.size() && o.bytes.compare(s * kSector, kSector, restored, s * kSector, kSector) != 0)
            problems << "boot sector " << s << " differs\n";
    }
    int shown = 0;
    std::uint64_t differ = 0;
    const std::uint64_t clusters = std::min<std::uint64_t>(o.bitmap.size() * 8, o.bytes.size() / o.clusterBytes);
    for (std::uint64_t c = 0; c < clusters; ++c) {
        if (!(static_cast<unsigned char>(o.bitmap[c / 8]) >> (c % 8) & 1))
            continue;
        if (o.bytes.compare(c * o.clusterBytes, o.clusterBytes, restored, c * o.clusterBytes, o.clusterBytes) != 0) {
            ++differ;
            if (shown++ < 5)
                problems << "used cluster " << c << " differs\n";
        }
    }
    if (differ > 5)
        problems << differ << " used clusters differ in all\n";
    if (o.bitmap.empty())
        problems << "icat could not read the original's $Bitmap\n";
    return problems.str();
}

// The whole judgement of a volume an undo left in `image.image`: the sectors, fls's tree, and
// every file through ntfs-3g. Empty when it is the original.
inline std::string RoundTripProblems(const NtfsOriginal& o, NtfsImage& image)
{
    std::string problems = UsedSectorsDiffer(o, ReadWholeFile(image.image));
    if (RunCommand("fls -r -p " + ShellQuote(image.image)).output != o.listing)
        problems += "fls -r lists another tree\n";
    if (!image.Mount())
        return problems + "ntfs-3g does not mount it\n";
    const Contents after = MountedContents(image.mountPoint);
    image.Unmount();
    if (after != o.files)
        problems += "ntfs-3g reads other files (" + std::to_string(after.size()) + " files, were " +
                    std::to_string(o.files.size()) + ")\n";
    return problems;
}

// The clusters of a FAT file's chain as mshowfat prints them ("<4-43> <50>").
inline std::vector<std::uint32_t> FatChain(const std::string& image, const std::string& path)
{
    const std::string text =
        RunCommand(MtoolsEnv() + "mshowfat -i " + ShellQuote(image) + " " + ShellQuote("::" + path) + " 2>/dev/null").output;
    std::vector<std::uint32_t> chain;
    static const std::regex piece("<(\\d+)(?:-(\\d+))?>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), piece); it != std::sregex_iterator(); ++it) {
        const std::uint32_t first = static_cast<std::uint32_t>(std::stoul((*it)[1])),
                            last = (*it)[2].matched ? static_cast<std::uint32_t>(std::stoul((*it)[2])) : first;
        for (std::uint32_t c = first; c <= last && chain.size() < (1u << 26); ++c)
            chain.push_back(c);
    }
    return chain;
}

// The byte offset of FAT cluster `cluster`, from the boot record's own fields.
inline std::uint64_t FatClusterOffset(const std::string& bytes, std::uint32_t cluster)
{
    const std::uint64_t bps = Le(bytes, 11, 2), spc = static_cast<unsigned char>(bytes.at(13)),
                        reserved = Le(bytes, 14, 2), fats = static_cast<unsigned char>(bytes.at(16)),
                        fatSectors = Le(bytes, 36, 4);
    return (reserved + fats * fatSectors + std::uint64_t {cluster - 2} * spc) * bps;
}

inline std::uint64_t FatClusterBytes(const std::string& bytes)
{
    return Le(bytes, 11, 2) * static_cast<unsigned char>(bytes.at(13));
}

// "N bytes free" of mdir, the free clusters FSInfo does not decide (mtools counts the FAT).
inline std::uint64_t FatFreeBytes(const std::string& image)
{
    const std::string text = RunCommand(MtoolsEnv() + "mdir -a -i " + ShellQuote(image) + " ::/ 2>/dev/null").output;
    static const std::regex line("([0-9 ]+) bytes free");
    std::smatch m;
    if (!std::regex_search(text, m, line))
        return 0;
    std::string digits;
    for (char c : m[1].str())
        if (c != ' ')
            digits += c;
    return digits.empty() ? 0 : std::stoull(digits);
}

// The mattrib flags of a FAT file ("  A  SHR     ::/NTFSUNDO.BIN" -> "A  SHR").
inline std::string FatAttributes(const std::string& image, const std::string& path)
{
    const std::string text =
        RunCommand(MtoolsEnv() + "mattrib -i " + ShellQuote(image) + " " + ShellQuote("::" + path) + " 2>/dev/null").output;
    const auto at = text.find("::");
    return at == std::string::npos ? "" : text.substr(0, at);
}

// Holes all over the volume, then files among them: data in front of the FATs that the
// conversion moves and the undo must move back, a hard link the conversion copies, a folder
// of long names, files in the root.
inline constexpr const char* kMixedFill = R"(
    mkdir hole
    n=0
    while head -c $((150000 + n * 512)) /dev/urandom > hole/$n.bin 2>/dev/null; do n=$((n+1)); done
    rm -f hole/$n.bin
    i=0; while [ $i -lt $n ]; do [ $((i % 3)) -eq 2 ] || rm hole/$i.bin; i=$((i+1)); done
    set -e
    mkdir -p docs/deep photos many "empty folder"
    for i in $(seq 1 120); do echo "note $i" > "many/a note with a long name $i.txt"; done
    head -c 1500000 /dev/urandom > photos/big.jpg
    head -c 5000 /dev/urandom > docs/deep/small.bin
    echo tiny > docs/tiny.txt
    echo root > "In The Root.txt"
    ln photos/big.jpg docs/same.jpg
)";

// A volume made, filled and taken, then converted with an undo file (`kept`) and without.
struct Converted {
    std::unique_ptr<NtfsImage> image;
    NtfsOriginal original;
    std::string kept;
    std::string plain;
    std::string error;
};

inline Converted MakeConverted(std::uint32_t sizeMiB, std::uint32_t cluster, const char* fill)
{
    Converted c;
    c.image = std::make_unique<NtfsImage>(sizeMiB, cluster, "UNDO");
    if (!c.image->Made() || !c.image->Mount() || !c.image->Fill(fill) || !c.image->Unmount()) {
        c.error = "the volume could not be made";
        return c;
    }
    c.original = TakeOriginal(*c.image);
    const std::string target = ShellQuote(c.image->image);
    CliRun kept = Cli("convert --yes --keep-undo " + target);
    c.kept = ReadWholeFile(c.image->image);
    WriteWhole(c.image->image, c.original.bytes);
    CliRun plain = Cli("convert --yes " + target);
    c.plain = ReadWholeFile(c.image->image);
    WriteWhole(c.image->image, c.original.bytes);
    if (kept.status != 0)
        c.error = "convert --keep-undo failed: " + kept.err;
    else if (plain.status != 0)
        c.error = "convert failed: " + plain.err;
    return c;
}

inline std::string TestName(const char* text)
{
    std::string name = text;
    for (char& ch : name)
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

}  // namespace undo_test
