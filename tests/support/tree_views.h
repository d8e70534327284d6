// What a volume holds as other tools read it: every folder and every file with the SHA-256 of
// its bytes, through an ntfs-3g read-only mount for NTFS and through one recursive mcopy for
// FAT. Every tool runs under `timeout`, so a volume that makes a tool hang costs a minute, not
// the test run.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "support/command.h"
#include "support/fat_judge.h"
#include "support/temp_dir.h"

struct TreeView {
    bool read = false;   // the tool could open the volume at all
    std::string error;   // why not
    std::set<std::string> dirs;                  // "/a/b"
    std::map<std::string, std::string> files;   // "/a/b/c" -> sha256 (hex)
    std::set<std::string> unreadable;            // regular files the tool listed but could not read
    std::set<std::string> others;                // neither folder nor regular file
};

namespace treeview {

inline std::vector<std::string> SplitNul(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Leaves out what NTFS keeps for itself and what the converter is meant to leave out.
inline bool Ignored(const std::string& path)
{
    return path.rfind("/$", 0) == 0 || path == "/System Volume Information" ||
           path.rfind("/System Volume Information/", 0) == 0;
}

// Lists and hashes everything below `root`.
inline void HashTree(const std::string& root, TreeView& view)
{
    const std::string cd = "cd " + ShellQuote(root) + " && ";
    CommandResult list = RunCommand(cd + "timeout -k 5 60 find . -mindepth 1 -printf '%y%P\\0' 2>/dev/null");
    for (const std::string& entry : SplitNul(list.output)) {
        if (entry.size() < 2)
            continue;
        std::string path = "/" + entry.substr(1);
        if (Ignored(path))
            continue;
        if (entry[0] == 'd')
            view.dirs.insert(path);
        else if (entry[0] == 'f')
            view.unreadable.insert(path);  // until its bytes are read below
        else
            view.others.insert(path);
    }
    CommandResult sums = RunCommand(cd +
                                    "timeout -k 5 120 sh -c \"find . -type f -print0 | xargs -0 -r sha256sum -z --\" "
                                    "2>/dev/null");
    for (const std::string& line : SplitNul(sums.output)) {
        // "<64 hex digits>  ./path"
        if (line.size() < 68 || line.compare(64, 3, "  .") != 0)
            continue;
        std::string path = line.substr(67);
        if (view.unreadable.erase(path))
            view.files[path] = line.substr(0, 64);
    }
}

// The NTFS volume in `image` as a read-only ntfs-3g mount shows it.
inline TreeView NtfsView(const std::string& image)
{
    TreeView view;
    const TempDir mntDir("qvx-mut-mnt");
    const std::string& mnt = mntDir.path;
    CommandResult mount = RunCommand("timeout -k 5 60 ntfs-3g -o ro " + ShellQuote(image) + " " + ShellQuote(mnt) +
                                     " 2>&1");
    if (mount.status != 0) {
        view.error = mount.output.substr(0, mount.output.find('\n'));
            return view;
    }
    view.read = true;
    HashTree(mnt, view);
    bool unmounted = false;
    for (int tries = 0; tries < 50 && !unmounted; ++tries) {
        unmounted = RunCommand("umount " + ShellQuote(mnt) + " 2>/dev/null").status == 0;
        if (!unmounted)
            ::usleep(200 * 1000);
    }
    if (!unmounted)
        RunCommand("umount -l " + ShellQuote(mnt) + " 2>/dev/null");
    return view;
}

// The FAT volume in `image` as mtools reads it.
inline TreeView FatView(const std::string& image)
{
    TreeView view;
    const TempDir scratch("qvx-mut-fat");
    const std::string& dir = scratch.path;
    CommandResult copy = RunCommand(MtoolsEnv() + "timeout -k 5 60 mcopy -s -n -m -i " + ShellQuote(image) +
                                    " ::/ " + ShellQuote(dir + "/") + " 2>&1");
    view.read = copy.status == 0;
    if (!view.read)
        view.error = copy.output.substr(0, copy.output.find('\n'));
    HashTree(dir, view);
    return view;
}

}  // namespace treeview
