// Real NTFS volumes for tests: a sparse image file made by mkntfs in a temporary directory,
// mounted with ntfs-3g while the test fills it, then unmounted. Needs root and FUSE; tests
// ask CanMakeNtfsImages() and skip without them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/command.h"
#include "support/temp_dir.h"

inline bool CanMakeNtfsImages()
{
    return ::geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0 && HasProgram("mkntfs") &&
           HasProgram("ntfs-3g");
}

class NtfsImage {
public:
    // A `sizeMiB` image with clusters of `clusterSize` bytes (0: mkntfs's choice).
    explicit NtfsImage(std::uint64_t sizeMiB, std::uint32_t clusterSize = 0, const std::string& label = "QVX")
    {
        if (dir.empty())
            return;
        image = dir + "/volume.img";
        mountPoint = dir + "/mnt";
        std::filesystem::create_directory(mountPoint);
        std::string cmd = "truncate -s " + std::to_string(sizeMiB) + "M " + ShellQuote(image) +
                          " && mkntfs -q -F -f -L " + ShellQuote(label);
        if (clusterSize)
            cmd += " -c " + std::to_string(clusterSize);
        made = RunCommand(cmd + " " + ShellQuote(image) + " >/dev/null 2>&1").status == 0;
    }
    NtfsImage(const NtfsImage&) = delete;
    NtfsImage& operator=(const NtfsImage&) = delete;
    ~NtfsImage()
    {
        Unmount();
    }

    bool Made() const { return made; }

    bool Mount()
    {
        if (!mounted)
            mounted = RunCommand("ntfs-3g " + ShellQuote(image) + " " + ShellQuote(mountPoint)).status == 0;
        return mounted;
    }
    bool Unmount()
    {
        if (mounted && RunCommand("umount " + ShellQuote(mountPoint)).status == 0)
            mounted = false;
        return !mounted;
    }
    // Runs a shell script with the mount point as its working directory.
    bool Fill(const std::string& script)
    {
        return mounted && RunCommand("cd " + ShellQuote(mountPoint) + " && ( " + script + " ) >/dev/null 2>&1").status == 0;
    }

    // Every path below the mount point, as the mounted file system shows it.
    std::string ListMounted()
    {
        return RunCommand("cd " + ShellQuote(mountPoint) + " && find . -mindepth 1 -printf '%P\\n'").output;
    }

    TempDir scratch {"quorvex-ntfs"};
    std::string dir = scratch.path, image, mountPoint;

private:
    bool made = false;
    bool mounted = false;
};
