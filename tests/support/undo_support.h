// Judging the way back from FAT32 to NTFS with tools we did not write: what the NTFS volume
// was (its files through ntfs-3g, its allocation bitmap through icat, its tree through fls),
// what the FAT32 volume holds of the undo file (mtools), and whether the NTFS volume an undo
// leaves is the original in every sector NTFS uses.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cctype>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/conversion_support.h"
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

// Makes the file at `path` hold `bytes`, writing only the mebibytes that differ: the image
// stays sparse and the next flush has little to write.
inline void WriteWhole(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_RDWR);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != bytes.size()) {
        if (fd >= 0)
            ::close(fd);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return;
    }
    constexpr std::size_t kBlock = 1 << 20;
    std::string block(kBlock, '\0');
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, bytes.size() - at);
        const ssize_t got = ::pread(fd, block.data(), n, static_cast<off_t>(at));
        if (got == static_cast<ssize_t>(n) && bytes.compare(at, n, block, 0, n) == 0)
            continue;
        if (::pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
            ADD_FAILURE() << "cannot write " << path;
    }
    ::close(fd);
}

inline bool CanJudgeUndo()
{
    return CanMakeNtfsImages() && CanJudgeFat() && HasProgram("icat") && HasProgram("fls") &&
           HasProgram("mshowfat") && HasProgram("ntfsresize") && ::access(kCli.c_str(), X_OK) == 0;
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

// Where the image at `restored` is not the original: both boot sectors, and every cluster the
// original's $Bitmap marks used (read run by run, the image can be large). Empty when it is;
// otherwise the first few places.
inline std::string UsedSectorsDiffer(const NtfsOriginal& o, const std::string& restored)
{
    std::ostringstream problems;
    const int fd = ::open(restored.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != o.bytes.size()) {
        if (fd >= 0)
            ::close(fd);
        return "the image is not there or not " + std::to_string(o.bytes.size()) + " bytes\n";
    }
    std::string piece;
    auto differs = [&](std::uint64_t offset, std::uint64_t length) {
        piece.resize(length);
        return ::pread(fd, piece.data(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length) ||
               o.bytes.compare(offset, length, piece) != 0;
    };
    for (std::uint64_t s : {std::uint64_t {0}, o.totalSectors}) {
        if ((s + 1) * kSector <= o.bytes.size() && differs(s * kSector, kSector))
            problems << "boot sector " << s << " differs\n";
    }
    int shown = 0;
    std::uint64_t differ = 0;
    const std::uint64_t cb = o.clusterBytes;
    const std::uint64_t clusters = std::min<std::uint64_t>(o.bitmap.size() * 8, o.bytes.size() / cb);
    auto used = [&](std::uint64_t c) { return static_cast<unsigned char>(o.bitmap[c / 8]) >> (c % 8) & 1; };
    for (std::uint64_t c = 0; c < clusters;) {
        if (!used(c)) {
            ++c;
            continue;
        }
        std::uint64_t end = c + 1;
        while (end < clusters && used(end) && end - c < 2048)
            ++end;
        if (differs(c * cb, (end - c) * cb)) {
            for (std::uint64_t k = c; k < end; ++k) {
                if (o.bytes.compare(k * cb, cb, piece, (k - c) * cb, cb) == 0)
                    continue;
                ++differ;
                if (shown++ < 5)
                    problems << "used cluster " << k << " differs\n";
            }
        }
        c = end;
    }
    ::close(fd);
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
    std::string problems = UsedSectorsDiffer(o, image.image);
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
    for (std::size_t at = text.find('<'); at != std::string::npos && chain.size() < (1u << 26); at = text.find('<', at + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(text[at + 1])))
            continue;
        std::size_t used = 0;
        const unsigned long first = std::stoul(text.substr(at + 1), &used);
        unsigned long last = first;
        if (text[at + 1 + used] == '-')
            last = std::stoul(text.substr(at + 2 + used));
        for (unsigned long c = first; c <= last && chain.size() < (1u << 26); ++c)
            chain.push_back(static_cast<std::uint32_t>(c));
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

// "N bytes free" as mdir counts them.
inline std::uint64_t FatFreeBytes(const std::string& image)
{
    const std::string text = RunCommand(MtoolsEnv() + "mdir -a -i " + ShellQuote(image) + " ::/ 2>/dev/null").output;
    const auto end = text.find(" bytes free");
    if (end == std::string::npos)
        return 0;
    std::string digits;
    for (std::size_t at = text.rfind('\n', end) + 1; at < end; ++at)
        if (std::isdigit(static_cast<unsigned char>(text[at])))
            digits += text[at];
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

// The same files without filling the volume first, for volumes too large to fill quickly.
inline constexpr const char* kLightFill = R"(
    set -e
    mkdir -p docs/deep photos many "empty folder"
    for i in $(seq 1 120); do echo "note $i" > "many/a note with a long name $i.txt"; done
    for i in $(seq 1 40); do head -c $((i * 7000)) /dev/urandom > "many/data $i.bin"; done
    head -c 1500000 /dev/urandom > photos/big.jpg
    head -c 5000 /dev/urandom > docs/deep/small.bin
    echo tiny > docs/tiny.txt
    echo root > "In The Root.txt"
    ln photos/big.jpg docs/same.jpg
)";

// Files for a small volume grown afterwards: they all lie where the FATs will go.
inline constexpr const char* kEarlyFill = R"(
    set -e
    mkdir -p early docs/deep "empty folder"
    for i in $(seq 1 30); do head -c $((i * 2500)) /dev/urandom > "early/$i early bird.bin"; done
    for i in $(seq 1 60); do echo "note $i" > "docs/a note with a long name $i.txt"; done
    head -c 5000 /dev/urandom > docs/deep/small.bin
    echo tiny > docs/tiny.txt
    echo root > "In The Root.txt"
    ln "early/7 early bird.bin" docs/same.bin
)";

// A volume made, filled and taken, then converted with an undo file (`kept`) and without.
struct Converted {
    std::unique_ptr<NtfsImage> image;
    NtfsOriginal original;
    std::string kept;
    std::string plain;
    std::string error;
};

// Made `grownFromMiB` large, filled, then grown to `sizeMiB` with ntfsresize when that is
// not 0: every file then lies in the first megabytes, where the FATs go, and must move.
inline Converted MakeConverted(std::uint32_t sizeMiB, std::uint32_t cluster, const char* fill,
                               std::uint32_t grownFromMiB = 0)
{
    Converted c;
    c.image = std::make_unique<NtfsImage>(grownFromMiB ? grownFromMiB : sizeMiB, cluster, "UNDO");
    if (!c.image->Made() || !c.image->Mount() || !c.image->Fill(fill) || !c.image->Unmount()) {
        c.error = "the volume could not be made";
        return c;
    }
    const std::string image = ShellQuote(c.image->image);
    if (grownFromMiB && RunCommand("truncate -s " + std::to_string(sizeMiB) + "M " + image +
                                   " && ntfsresize --force --force --no-action " + image + " && echo y | ntfsresize "
                                   "--force --force " + image + " >/dev/null 2>&1").status != 0) {
        c.error = "ntfsresize could not grow the volume";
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
