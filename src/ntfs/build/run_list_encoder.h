// Encodes NTFS run lists: each run as a header byte (the sizes of its two fields), its length
// and its start as a signed distance from the previous run's start. A sparse run has no start.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/build/ntfs_build.h"

class RunListEncoder {
public:
    // Bytes the run takes after the runs before it.
    std::size_t SizeOf(const NtfsRun& run) const;
    void Append(const NtfsRun& run);
    void AppendSparse(std::uint64_t clusters);
    // The list with its terminating zero.
    std::vector<std::uint8_t> Finish();
    std::size_t Size() const { return bytes.size() + 1; }

private:
    std::int64_t previousLcn = 0;
    std::vector<std::uint8_t> bytes;
};

// The whole list of `runs` in one piece.
std::vector<std::uint8_t> EncodeRunList(std::span<const NtfsRun> runs);
