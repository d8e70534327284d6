// Writes one stream of bytes (the whole of $MFT, of $LogFile, of a folder's index blocks)
// into its runs in large pieces, and keeps each piece's checksum for the read-back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/progress.h"
#include "ntfs/build/ntfs_plan.h"

class CVolumeDevice;

// Bytes written so far against the bytes to write, reported as a fraction.
class WriteProgress {
public:
    WriteProgress(IProgressInfor* sink, std::uint64_t total) : sink_(sink), total_(total) {}
    void Add(std::uint64_t bytes);

private:
    IProgressInfor* sink_ = nullptr;
    std::uint64_t total_ = 0;
    std::uint64_t done = 0;
};

class RunStreamWriter {
public:
    RunStreamWriter(CVolumeDevice& device, const NtfsPlan& plan, std::span<const NtfsRun> runs, const char* what,
                    WriteProgress& progress);
    void Write(std::span<const std::uint8_t> bytes);
    void Fill(std::uint8_t value, std::uint64_t count);
    // Writes what is pending, zeros up to the end of its last cluster; throws when the
    // stream was longer than its runs.
    void Finish();

private:
    void Flush();

    CVolumeDevice& device;
    const NtfsPlan& plan;
    std::span<const NtfsRun> runs;
    const char* what;
    WriteProgress& progress;
    std::size_t run = 0;
    std::uint64_t runOffset = 0;  // bytes into runs[run]
    std::vector<std::uint8_t> pending;
};
