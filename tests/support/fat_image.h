// FAT volumes for tests, made without a kernel mount: mkfs.fat for the layout and mtools for
// the files, from a source tree kept on disk beside the image so that others can judge the
// result against it (diff -r after a mount, stat for times, the attribute bits).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/command.h"

struct FatLayout {
    const char* name;
    int fatBits;           // 12, 16 or 32
    int sectorsPerCluster;
    int sizeKiB;
    bool aligned = true;   // false: mkfs.fat -a, the data area where it falls
    int reserved = 0;      // -R, 0 for mkfs.fat's own choice
    const char* label = "";  // empty: no label
};

// A file of the sample tree: its path inside the volume and its FAT attribute letters.
struct SampleFile {
    std::string path;
    std::uint32_t size;
    std::string attributes;  // mattrib letters: "r", "h", "s"
};

inline std::string Mtools(const std::string& image, const std::string& command)
{
    return "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + command + " -i " + ShellQuote(image) + " ";
}

inline bool MakeFatVolume(const std::string& image, const FatLayout& layout)
{
    std::string command = "mkfs.fat -C --invariant -F " + std::to_string(layout.fatBits) + " -s " +
                          std::to_string(layout.sectorsPerCluster);
    if (!layout.aligned)
        command += " -a";
    if (layout.reserved)
        command += " -R " + std::to_string(layout.reserved);
    if (*layout.label)
        command += " -n " + ShellQuote(layout.label);
    command += " " + ShellQuote(image) + " " + std::to_string(layout.sizeKiB) + " >/dev/null 2>&1";
    std::filesystem::remove(image);
    return RunCommand(command).status == 0;
}

// Bytes that differ from file to file and from place to place, so that a run in the wrong
// place or order shows.
inline std::string SampleBytes(std::uint32_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345;
    for (auto& c : bytes) {
        x = x * 1103515245u + 12345;
        c = static_cast<char>(x >> 23);
    }
    return bytes;
}

// Writes the source tree under `source` and copies it onto the volume with mtools: names long,
// short, lower-case, non-ASCII and differing from their short names only in case; an empty
// file and folder; a deep folder; a folder larger than one cluster; a fragmented file (written
// into the hole a deleted one left); read-only, hidden and system files. Every time is an even
// second, which FAT keeps exactly. Returns the files; empty when a tool failed.
inline std::vector<SampleFile> WriteSampleTree(const std::string& image, const std::filesystem::path& source,
                                               std::uint32_t clusterBytes)
{
    namespace fs = std::filesystem;
    std::vector<SampleFile> files = {
        {"readme.txt", 700, ""},
        {"A Long File Name With Spaces.txt", 3 * clusterBytes + 1, ""},
        {"\xC3\x9Cnic\xC3\xB8" "de na\xC3\xAFve \xE2\x80\x93 caf\xC3\xA9.txt", 1500, ""},
        {"MixedCase.Txt", clusterBytes, ""},
        {"empty.bin", 0, ""},
        {"ro.txt", 10, "r"},
        {"hidden.txt", 11, "h"},
        {"system.dat", 12, "s"},
        {"deep/d1/d2/d3/d4/d5/d6/d7/leaf.txt", 5000, ""},
        {"emptydir", 0, ""},
        {"photos/2024 Summer/IMG_0001.JPG", 2 * clusterBytes + 100, ""},
    };
    for (int i = 0; i < 40; ++i)
        files.push_back({"many/file number " + std::to_string(i) + ".dat", static_cast<std::uint32_t>(i * 37), ""});
    fs::remove_all(source);
    fs::create_directories(source);
    std::string script;
    std::vector<std::string> folders;
    std::uint32_t seed = 1;
    for (const SampleFile& f : files) {
        const fs::path path = source / f.path;
        if (f.path == "emptydir") {
            fs::create_directories(path);
            continue;
        }
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << SampleBytes(f.size, seed++);
    }
    files.erase(std::remove_if(files.begin(), files.end(), [](const SampleFile& f) { return f.path == "emptydir"; }),
                files.end());
    // The fragmented file: three files, the middle one deleted, then one larger than the hole.
    std::ofstream(source / "fragmented.bin", std::ios::binary) << SampleBytes(5 * clusterBytes + 3, 99);
    files.push_back({"fragmented.bin", 5 * clusterBytes + 3, ""});
    const std::string q = ShellQuote(image);
    const fs::path scratch = source.parent_path() / "scratch";
    fs::create_directories(scratch);
    std::ofstream(scratch / "gap1.bin", std::ios::binary) << SampleBytes(2 * clusterBytes, 7);
    std::ofstream(scratch / "hole.bin", std::ios::binary) << SampleBytes(2 * clusterBytes, 8);
    std::ofstream(scratch / "gap2.bin", std::ios::binary) << SampleBytes(clusterBytes, 9);
    files.push_back({"gap1.bin", 2 * clusterBytes, ""});
    files.push_back({"gap2.bin", clusterBytes, ""});
    fs::copy_file(scratch / "gap1.bin", source / "gap1.bin", fs::copy_options::overwrite_existing);
    fs::copy_file(scratch / "gap2.bin", source / "gap2.bin", fs::copy_options::overwrite_existing);
    // Even-second times, the same for every file: FAT keeps them to two seconds.
    if (RunCommand("find " + ShellQuote(source.string()) + " " + ShellQuote(scratch.string()) +
                   " -exec touch -h -d '2021-03-04 05:06:08' {} +")
            .status != 0)
        return {};
    std::string commands;
    commands += Mtools(image, "mcopy -m -s") + ShellQuote((scratch / "gap1.bin").string()) + " " +
                ShellQuote((scratch / "hole.bin").string()) + " " + ShellQuote((scratch / "gap2.bin").string()) + " ::/ && ";
    commands += Mtools(image, "mdel") + "::/hole.bin && ";
    // FAT32 keeps a hint of where free space starts; without it mtools fills the hole first.
    commands += "("
                "[ \"$(od -An -tu2 -j22 -N2 " + q + " | tr -d ' ')\" = 0 ] && "
                "printf '\\377\\377\\377\\377' | dd of=" + q + " bs=1 seek=1004 conv=notrunc 2>/dev/null; true) && ";
    commands += Mtools(image, "mcopy -m") + ShellQuote((source / "fragmented.bin").string()) + " ::/ && ";
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        if (name == "fragmented.bin" || name == "gap1.bin" || name == "gap2.bin")
            continue;
        commands += Mtools(image, "mcopy -m -s") + ShellQuote(entry.path().string()) + " ::/ && ";
    }
    for (const SampleFile& f : files)
        for (char a : f.attributes)
            commands += Mtools(image, std::string("mattrib +") + a) + ShellQuote("::/" + f.path) + " && ";
    commands += "true";
    if (RunCommand("(" + commands + ") >/dev/null 2>&1").status != 0)
        return {};
    // mcopy -s gives folders the time of the copy; the files keep theirs.
    return files;
}

inline std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}
