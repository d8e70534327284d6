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
    kRelease,   // what the run held in memory, freed before its last word
};
inline constexpr std::size_t kPhaseCount = 6;

struct PhaseRow {
    Phase phase;
    const char* text;  // shown when the step starts; null: the text before it stays
    const char* name;  // for the log
};

// In the order a conversion takes them.
inline constexpr std::array<PhaseRow, kPhaseCount> kPhaseTable {{
    {Phase::kScan, "Initialize NTFS directory struct...", "the scan"},
    {Phase::kPlan, "Start to Calculate converting space...", "the plan"},
    {Phase::kWrite, "Is converting NTFS to FAT32...", "the writes"},
    {Phase::kReadBack, nullptr, "the read-back"},
    {Phase::kCommit, "Process the Fat Table in the FAT32.", "the commit"},
    {Phase::kRelease, nullptr, "the release"},
}};

// What a flush costs, as bytes moved: a device writes out its cache. A write lands in the
// cache and costs about half of what a read from the medium does; the flush that follows
// writes each byte out to the medium, at about what a read from it costs, and a fixed cost
// besides.
inline constexpr std::uint64_t kFlushCost = std::uint64_t {1} << 20;
inline constexpr std::uint64_t WriteWork(std::uint64_t bytes)
{
    return bytes / 2;
}
inline constexpr std::uint64_t FlushWork(std::uint64_t dirtyBytes)
{
    return kFlushCost + dirtyBytes;
}
// The commit's journal is laid out and summed byte by byte as it is written: about twice
// a read of the same bytes, on any disk fast enough for that to show.
inline constexpr std::uint64_t kJournalWriteFactor = 2;
// One file record scanned: the record is read a cluster at a time (up to 4 KiB), with its
// share of the index blocks that list it; the audit reads the record once more.
inline constexpr std::uint64_t kIndexShareCost = 256;
inline constexpr std::uint64_t kAuditRecordCost = 1024;
// One record's node of the tree freed, in memory: its record, names and path are many small
// blocks.
inline constexpr std::uint64_t kReleaseRecordCost = 2048;
inline std::uint64_t ScanRecordCost(std::uint32_t clusterBytes)
{
    return std::min<std::uint64_t>(std::max<std::uint32_t>(clusterBytes, 1024), 4096) + kIndexShareCost;
}
// Work in memory, as the bytes a read from the cache moves in the same time: one record
// parsed; one node of the tree in each pass of the planning (names, space); the FAT of the
// new layout, built and counted about as fast as it is read; the directory entries of each
// node, built before they are written.
inline constexpr std::uint64_t kScanRecordCpuCost = 3584;
inline constexpr std::uint64_t kPlanNodeCost = 768;
inline constexpr unsigned kPlanPasses = 4;
// The first pass, which gives every node its FAT names, takes most of the planning's time:
// the bar counts it as this many of the others.
inline constexpr std::uint64_t kNamePassTicks = 6;
inline constexpr std::uint64_t kPlanTicksPerNode = kNamePassTicks + kPlanPasses - 1;
inline constexpr std::uint64_t kWriteNodeCost = 1536;

// The work of each step: what it moves to or from the device, and what it does in memory.
// How long each takes against the other depends on the device (a stick is slow, a cached
// image fast), so the bar weighs them by what the run has measured so far.
struct PhaseWork {
    std::array<std::uint64_t, kPhaseCount> io {};
    std::array<std::uint64_t, kPhaseCount> cpu {};
};

inline std::uint64_t& WorkOf(PhaseWork& work, Phase phase)
{
    return work.io[static_cast<std::size_t>(phase)];
}
inline std::uint64_t& CpuOf(PhaseWork& work, Phase phase)
{
    return work.cpu[static_cast<std::size_t>(phase)];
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

// The journal's own stretch: the reads of what its targets hold (`targetBytes`) and the
// write of its `journalBytes`, then its flush, then its read-back and its mark.
struct JournalWork {
    std::uint64_t write = 0;
    std::uint64_t flush = 0;
    std::uint64_t readBack = 0;
    std::uint64_t All() const { return write + flush + readBack; }
};
JournalWork JournalWorkOf(std::uint64_t journalBytes, std::uint64_t targetBytes);
std::uint64_t CommitCost(const CommitWork& work);
// And what it does in memory: both FATs encoded, and what it reads back compared.
std::uint64_t CommitCpuWork(const CommitWork& work);

// Where a step of the commit starts on the commit's own stretch (0 to 1), and how wide it is.
struct Stretch {
    float from = 0;
    float width = 0;
};
Stretch CommitStretch(const CommitWork& work, CommitStep step);

// Before the plan: what the scan will read from the records in use, and guesses for the rest
// from the volume's size (the FAT) and the records (directories and small files written).
PhaseWork EstimateBeforePlan(std::uint64_t recordsInUse, std::uint64_t volumeBytes, std::uint32_t clusterBytes);

// Once the plan is known: the directory entries of `nodes` built, `writeBytes` written before
// the commit, `movedBytes` of them read first (moved or copied data), the commit's own work.
void SizeFromPlan(PhaseWork& work, std::uint64_t nodes, std::uint64_t writeBytes, std::uint64_t movedBytes,
                  const CommitWork& commit);

// The share of the read-back before the commit that its flush takes.
float ReadBackFlushShare(std::uint64_t writeBytes);
