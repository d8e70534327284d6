// Converting test images in place through the same calls the front ends make.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "convert/driver.h"
#include "device/volume_device.h"
#include "support/command.h"

struct Step {
    float fraction;
    std::string text;  // the status text at the time of the report
};

class RecordingProgress : public IProgressInfor {
public:
    void SetFraction(float f) override { steps.push_back({f, text}); }
    void SetText(const std::string& t) override
    {
        text = t;
        texts.push_back(t);
    }
    std::vector<Step> steps;
    std::vector<std::string> texts;
    std::string text;
};

// Locks the image, converts it and releases it; the failure, if any.
inline std::optional<SimpleException> ConvertImage(const std::string& image, RecordingProgress& progress,
                                                   const ConversionOptions& options = {})
{
    VolumeHandle handle = LockVolume(image, std::nullopt, [](const std::string&) { return false; });
    if (!handle.IsOpen())
        return SimpleException("could not lock " + image);
    std::optional<SimpleException> failure;
    try {
        ConvertNtfsToFat32(handle, &progress, options);
    } catch (const SimpleException& e) {
        failure = e;
    }
    ReleaseVolume(handle);
    return failure;
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Every regular file below a mount point: path (from the root, with a leading "/") -> bytes.
inline std::map<std::string, std::string> MountedContents(const std::string& mountPoint)
{
    std::map<std::string, std::string> files;
    std::string list = RunCommand("cd " + ShellQuote(mountPoint) + " && find . -type f -printf '/%P\\n'").output;
    std::istringstream lines(list);
    std::string path;
    while (std::getline(lines, path))
        files[path] = ReadWholeFile(mountPoint + path);
    return files;
}
