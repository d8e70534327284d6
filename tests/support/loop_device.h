// An image attached to a free loop device for the life of the object (root and losetup).
#pragma once

#include <string>

#include "support/command.h"

inline bool CanMakeLoopDevices()
{
    return HasProgram("losetup") && RunCommand("losetup -f >/dev/null 2>&1").status == 0;
}

class LoopDevice {
public:
    // `readOnly`: the device refuses every write (losetup -r).
    explicit LoopDevice(const std::string& image, bool readOnly = false)
    {
        std::string out =
            RunCommand(std::string("losetup ") + (readOnly ? "-r " : "") + "-f --show " + ShellQuote(image) +
                       " 2>/dev/null")
                .output;
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        path = out;
    }
    ~LoopDevice() { Detach(); }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    void Detach()
    {
        if (!path.empty())
            RunCommand("losetup -d " + ShellQuote(path));
        path.clear();
    }

    bool Made() const { return !path.empty(); }
    std::string path;
};
