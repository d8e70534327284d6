// A look at a volume that takes it from no one and writes nothing: what `quorvex-cli ls` shows
// (every file reachable from the root of an NTFS volume) and what a conversion or an undo cut
// short left on it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/volume.h"

// A run cut short in its last step, found by its mark, which lies at the same place whatever
// the volume reads as now.
enum class PendingRun { kNone, kConversion, kUndo };

// What is pending on the volume at `offset` of the open `fd`; kNone on any read failure.
PendingRun FindPendingRun(int fd, std::uint64_t offset);

// What `convert` or `undo` would do with it: finish it, or refuse a volume used since.
std::string DescribePendingRun(const VolumeHandle& handle, PendingRun run);

// Receives the listing as it is walked.
class IListingSink {
public:
    // A path from the root ("/" after a directory) and its data size.
    virtual void Entry(const std::string& path, std::uint64_t size) = 0;
    // Something the listing may miss, said rather than passed over.
    virtual void Warning(const std::string& text) = 0;
    virtual ~IListingSink() = default;
};

enum class ListingResult { kListed, kNotNtfs, kNoRoot };

// Lists every file and directory reachable from the root through the directory indexes, then
// says which records in use it did not reach.
ListingResult ListNtfsVolume(const VolumeHandle& handle, IListingSink& sink);
