// The conversion to NTFS run in the test's process over a copy of a volume in memory, as the
// command line runs it after taking the volume, and NTFS's own tools as the judges of an image.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "convert/to_ntfs/to_ntfs.h"
#include "convert/to_ntfs/torn_switch.h"
#include "core/failure.h"
#include "platform/unique_fd.h"
#include "support/command.h"
#include "support/fat_image.h"
#include "support/ntfs_image.h"
#include "support/recording_device.h"

using Bytes = std::vector<std::uint8_t>;

// A device in memory whose flush number `failAt` (1-based; 0: none) fails as a device would
// report a lost write.
class FlushFailing : public RecordingDevice {
public:
    using RecordingDevice::RecordingDevice;
    bool Flush() override
    {
        const bool fails = ++count == failAt;
        if (fails)
            SetLastError(EIO);
        return RecordingDevice::Flush() && !fails;
    }
    std::size_t failAt = 0;
    std::size_t count = 0;
};

struct Outcome {
    Bytes after;
    std::optional<std::string> failure;
    ConversionSummary summary;
    std::size_t flushes = 0;
};

// The engine's run over `bytes`. The handle only names no partition: its descriptor reads
// nothing of the volume, which lives in the device.
inline Outcome Convert(const Bytes& bytes, bool dryRun = false, std::size_t failFlush = 0)
{
    FlushFailing device(bytes.size() / kSectorSize);
    device.image = bytes;
    device.failAt = failFlush;
    UniqueFd none(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    VolumeHandle handle;
    handle.fd = none.Get();
    handle.length = bytes.size();
    Outcome out;
    ConversionOptions options;
    options.dryRun = dryRun;
    options.summary = &out.summary;
    try {
        ConvertFatToNtfs(device, handle, nullptr, options);
    } catch (const SimpleException& e) {
        out.failure = e.message;
    }
    out.after = std::move(device.image);
    out.flushes = device.count;
    return out;
}

inline Bytes ReadImage(const std::string& path)
{
    const std::string text = ReadWholeFile(std::filesystem::path(path));
    return Bytes(text.begin(), text.end());
}

inline void WriteImage(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                  static_cast<std::streamsize>(bytes.size()));
}

inline BootSectorBytes SectorOf(const Bytes& bytes, std::uint64_t sector)
{
    BootSectorBytes s {};
    std::memcpy(s.data(), bytes.data() + sector * kSectorSize, s.size());
    return s;
}

// Whether NTFS's own tools take `image` as a whole NTFS volume: ntfsfix finds nothing to repair
// and ntfsls lists the root; with root and FUSE, ntfs-3g mounts it and every file of `source` is
// there byte for byte. Empty when so; otherwise what failed.
inline std::string NtfsProblems(const std::string& image, const std::filesystem::path& source = {})
{
    if (RunCommand("ntfsfix --no-action " + ShellQuote(image) + " >/dev/null 2>&1").status != 0)
        return "ntfsfix -n rejects it";
    if (RunCommand("ntfsls " + ShellQuote(image) + " >/dev/null 2>&1").status != 0)
        return "ntfsls cannot list its root";
    if (source.empty() || !CanMakeNtfsImages())
        return {};
    const std::filesystem::path mount = std::filesystem::path(image).parent_path() / "mnt";
    std::filesystem::create_directories(mount);
    if (RunCommand("ntfs-3g -o ro " + ShellQuote(image) + " " + ShellQuote(mount.string())).status != 0)
        return "ntfs-3g does not mount it";
    const std::string diff = RunCommand("diff -r " + ShellQuote(source.string()) + " " + ShellQuote(mount.string()) + " 2>&1").output;
    RunCommand("umount " + ShellQuote(mount.string()));
    return diff;
}

inline bool HasNtfsTools()
{
    return HasProgram("ntfsfix") && HasProgram("ntfsls") && HasProgram("mkfs.fat") && HasProgram("mcopy");
}

