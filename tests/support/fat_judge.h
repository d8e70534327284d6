// Judging a FAT32 volume with tools we did not write: fsck.fat and mtools.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/temp_dir.h"

inline bool CanJudgeFat()
{
    return HasProgram("fsck.fat") && HasProgram("mcopy") && HasProgram("mlabel");
}

// fsck.fat -n -V: empty when it exits 0 and says nothing beyond its progress lines;
// otherwise what it said.
inline std::string FsckProblems(const std::string& image)
{
    CommandResult r = RunCommand("fsck.fat -n -V " + ShellQuote(image) + " 2>&1");
    std::istringstream lines(r.output);
    std::string line, problems;
    const char* progress[] = {"fsck.fat ", "Starting check", "Starting verification", "Checking ", "Reclaiming",
                              "Leaving filesystem"};
    while (std::getline(lines, line)) {
        bool quiet = line.empty() || line.find("files,") != std::string::npos;
        for (const char* p : progress)
            quiet = quiet || line.rfind(p, 0) == 0;
        if (!quiet)
            problems += line + "\n";
    }
    if (r.status != 0)
        problems += "fsck.fat exit status " + std::to_string(r.status) + "\n";
    return problems;
}

inline std::string MtoolsEnv()
{
    return "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 ";
}

// The bytes of `path` ("/dir/file") on the FAT volume, through mcopy; `ok` false when mcopy failed.
inline std::string FatFile(const std::string& image, const std::string& path, bool* ok = nullptr)
{
    CommandResult r = RunCommand(MtoolsEnv() + "mcopy -n -i " + ShellQuote(image) + " " + ShellQuote("::" + path) +
                                 " - 2>/dev/null");
    if (ok)
        *ok = r.status == 0;
    return r.output;
}

// The volume label as mlabel reads it; empty when there is none.
inline std::string FatLabel(const std::string& image)
{
    std::string text = RunCommand(MtoolsEnv() + "mlabel -s -i " + ShellQuote(image) + " :: 2>&1").output;
    if (text.find("has no label") != std::string::npos)
        return "";
    auto at = text.find(" is ");
    std::string label = at == std::string::npos ? text : text.substr(at + 4);
    label.erase(label.find_last_not_of(" \n") + 1);
    return label;
}

// "mdir -/ -b": every path, one per line.
inline std::string FatListing(const std::string& image)
{
    return RunCommand(MtoolsEnv() + "mdir -/ -b -i " + ShellQuote(image) + " :: 2>&1").output;
}

// Every file of the FAT volume, through one recursive mcopy: path (with a leading "/") -> bytes.
// `env` goes before mcopy (MtoolsEnv() and, say, an MTOOLSRC naming another code page).
inline std::map<std::string, std::string> FatContents(const std::string& image, const std::string& env = MtoolsEnv())
{
    std::map<std::string, std::string> files;
    const TempDir scratch("qvx-fat");
    const std::string& dir = scratch.path;
    if (dir.empty())
        return files;
    RunCommand(env + "mcopy -s -n -m -i " + ShellQuote(image) + " ::/ " + ShellQuote(dir) + "/ 2>/dev/null");
    std::string list = RunCommand("cd " + ShellQuote(dir) + " && find . -type f -printf '/%P\\n'").output;
    std::istringstream lines(list);
    std::string path;
    while (std::getline(lines, path)) {
        std::ifstream in(dir + path, std::ios::binary);
        files[path] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}
