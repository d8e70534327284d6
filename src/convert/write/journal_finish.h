// A conversion whose last step was cut short, found by its journal's mark and finished from it.
#pragma once

#include <functional>
#include <string>

#include "convert/face/summaries.h"
#include "convert/model/phase_bar.h"

class CVolumeDevice;

enum class InterruptedCommit {
    None,      // no ready mark: the volume is converted as usual
    Planned,   // a dry run: the summary says what would be finished, nothing was written
    Finished,  // the commit was finished from the journal and read back
};

// Looks for a ready mark on `device`. With one, fills the summary (the volume named `path`),
// asks `options.confirm`, applies the journal, runs `beforeClear` (the partition type) before
// the mark is cleared, and reads everything back. Throws SimpleException when the journal
// cannot be used (nothing written) and CommitFailure when applying or the read-back fails.
InterruptedCommit FinishInterruptedCommit(CVolumeDevice& device, const std::string& path,
                                          PhaseBar& bar, const ConversionOptions& options,
                                          const std::function<void()>& beforeClear);

// What a ready mark on `device` means, for those that only look (the volume listing, a dry
// run of `undo`): empty when there is none; kInterruptedWaitingText when finishing it is what
// `convert` would do; otherwise what `convert` would refuse with. Writes nothing.
std::string DescribeInterruptedCommit(CVolumeDevice& device);
