// Volumes forged by hand for the refusal tests: a small FAT32 image made by mkfs.fat and filled
// by mtools, into which the tests write the undo file's and the journal's structures with
// checksums that match, as a forger or a faulty build would. A forged structure must be refused
// for what it says, never for a checksum.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/conversion_support.h"
#include "fat/boot_record.h"
#include "fat/layout.h"
#include "support/fat_judge.h"
#include "support/memory_device.h"

namespace forge {

inline constexpr std::uint64_t kSector = fat32::kSectorBytes;

inline bool CanForge()
{
    return ::geteuid() == 0 && CanJudgeFat() && HasProgram("mkfs.fat") && ::access(kCli.c_str(), X_OK) == 0;
}
inline constexpr const char* kNeeds = "needs root, dosfstools, mtools and quorvex-cli";

// Little-endian fields into a byte string.
inline void PutLe(std::string& bytes, std::uint64_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.at(at + static_cast<std::uint64_t>(i)) = static_cast<char>(value >> (8 * i) & 0xFF);
}

inline void PutSectors(std::string& image, std::uint64_t sector, const std::string& bytes)
{
    image.replace(sector * kSector, bytes.size(), bytes);
}

inline std::string Sectors(const std::string& image, std::uint64_t sector, std::uint64_t count)
{
    return image.substr(sector * kSector, count * kSector);
}

template <class Bytes>
std::string AsString(const Bytes& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline BootGeometry GeometryOf(const std::string& image)
{
    BootRecord record {};
    std::copy_n(image.begin(), record.size(), reinterpret_cast<char*>(record.data()));
    return ReadBootGeometry(record);
}

inline void WriteImage(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The image's bytes as a device the engine's readers can walk, to find where things lie.
inline CMemoryDevice DeviceOf(const std::string& image)
{
    return CMemoryDevice(std::vector<unsigned char>(image.begin(), image.end()));
}

// A FAT32 image of `mib` MiB with 512-byte clusters at `path`, then `fill` run in a shell whose
// $I is the image, ready for mtools; its bytes, or empty when it could not be made.
inline std::string MakeFat32Image(const std::string& path, std::uint32_t mib, const std::string& fill)
{
    const std::string image = ShellQuote(path);
    const std::string command = "rm -f " + image + " && mkfs.fat -F 32 -s 1 -S 512 -n FORGED -i 1234ABCD -C " + image +
                                " " + std::to_string(mib * 1024) + " >/dev/null 2>&1 && export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 && I=" +
                                image + " && " + fill;
    if (RunCommand("sh -c " + ShellQuote(command)).status != 0)
        return {};
    return ReadWholeFile(path);
}

}  // namespace forge
