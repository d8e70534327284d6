// A conversion whose last step was cut short, found by its journal's mark and finished from it.
#pragma once

#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/face/summaries.h"
#include "convert/model/phase_bar.h"

class CVolumeDevice;

enum class InterruptedCommit {
    None,      // no ready mark: the volume is converted as usual
    // An out-of-date mark the user agreed to drop: the volume is converted as usual, the mark
    // dropped (sector 15 given `staleOriginal` back) at the go-ahead, before any other write.
    Stale,
    Planned,   // a dry run: the summary says what would be finished, nothing was written
    Finished,  // the commit was finished from the journal and read back
};

// Looks for a ready mark on `device`. With one, fills the summary (the volume named `path`),
// asks `options.confirm`, applies the journal, runs `beforeClear` (the partition type) before
// the mark is cleared, and reads everything back. Throws SimpleException when the journal
// cannot be used (nothing written) and CommitFailure when applying or the read-back fails.
// A stale record (see JournalStanding) returns Stale with what sector 15 gets back, when the
// options allow dropping it (a dry run says it would be); otherwise it is refused.
InterruptedCommit FinishInterruptedCommit(CVolumeDevice& device, const std::string& path,
                                          PhaseBar& bar, const ConversionOptions& options,
                                          const std::function<void()>& beforeClear,
                                          std::vector<std::uint8_t>* staleOriginal = nullptr);

// What a ready mark on `device` means, for those that only look (the volume listing, a dry
// run of `undo`): empty when there is none; kInterruptedWaitingText when finishing it is what
// `convert` would do; otherwise what `convert` would refuse with. Writes nothing.
std::string DescribeInterruptedCommit(CVolumeDevice& device);
