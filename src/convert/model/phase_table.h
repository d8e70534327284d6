// The steps of a conversion to FAT32 as the bar shows them, and the work each does: every
// step gets the stretch of the bar its share of the work gives it. Work is counted in bytes
// moved to or from the device (read, written or read back); a flush and the handling of one
// file record in memory count as the bytes they cost about as much time as.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

enum class Phase : std::uint8_t {
    kScan,      // the walk of the NTFS tree and the audit of what it reached
    kPlan,      // names, layout and the space planning, in memory
    kWrite,     // data moved and copied, resident data, directories
    kReadBack,  // everything written so far, flushed and read back
    kCommit,    // the journal, both FATs, the boot records, their flushes and read-back
};
inline constexpr std::size_t kPhaseCount = 5;

struct PhaseRow {
    Phase phase;
    const char* text;  // shown when the step starts; null: the text before it stays
};

// In the order a conversion takes them.
inline constexpr std::array<PhaseRow, kPhaseCount> kPhaseTable {{
    {Phase::kScan, "Initialize NTFS directory struct..."},
    {Phase::kPlan, "Start to Calculate converting space..."},
    {Phase::kWrite, "Is converting NTFS to FAT32..."},
    {Phase::kReadBack, nullptr},
    {Phase::kCommit, "Process the Fat Table in the FAT32."},
}};

// What a flush costs, as bytes moved: a device writes out its cache.
inline constexpr std::uint64_t kFlushCost = std::uint64_t {1} << 20;
// One file record scanned: the record is read a cluster at a time (up to 4 KiB), with its
// share of the index blocks that list it; the audit reads the record once more.
inline constexpr std::uint64_t kIndexShareCost = 256;
inline constexpr std::uint64_t kAuditRecordCost = 1024;
inline std::uint64_t ScanRecordCost(std::uint32_t clusterBytes)
{
    return std::min<std::uint64_t>(std::max<std::uint32_t>(clusterBytes, 1024), 4096) + kIndexShareCost;
}
// One node of the tree in each pass of the planning (names, space), in memory only.
inline constexpr std::uint64_t kPlanNodeCost = 64;
inline constexpr unsigned kPlanPasses = 4;

// The work of each step, in bytes moved.
using PhaseWork = std::array<std::uint64_t, kPhaseCount>;

inline std::uint64_t& WorkOf(PhaseWork& work, Phase phase)
{
    return work[static_cast<std::size_t>(phase)];
}

// What the commit reads and writes, and the parts of its stretch each of its steps takes.
struct CommitWork {
    std::uint64_t fatBytes = 0;       // one FAT copy
    std::uint64_t deferredBytes = 0;  // directory clusters only the commit writes
    std::uint64_t directoryBytes = 0; // directory clusters read back after the commit
    std::uint64_t stateBytes = 0;     // NTFS metadata the journal sums
    bool journal = false;
};

enum class CommitStep : std::uint8_t { kFlushBefore, kJournal, kFats, kFlushAfter, kReadBack };
inline constexpr std::size_t kCommitStepCount = 5;

// The bytes moved by each step of the commit.
std::array<std::uint64_t, kCommitStepCount> CommitStepWork(const CommitWork& work);
std::uint64_t CommitCost(const CommitWork& work);

// Where a step of the commit starts on the commit's own stretch (0 to 1), and how wide it is.
struct Stretch {
    float from = 0;
    float width = 0;
};
Stretch CommitStretch(const CommitWork& work, CommitStep step);

// Before the plan: what the scan will read from the records in use, and guesses for the rest
// from the volume's size (the FAT) and the records (directories and small files written).
PhaseWork EstimateBeforePlan(std::uint64_t recordsInUse, std::uint64_t volumeBytes, std::uint32_t clusterBytes);

// Once the plan is known: `writeBytes` written before the commit, `movedBytes` of them read
// first (moved or copied data), the commit's own work.
void SizeFromPlan(PhaseWork& work, std::uint64_t writeBytes, std::uint64_t movedBytes, const CommitWork& commit);
