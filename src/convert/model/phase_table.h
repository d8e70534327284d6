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

// What a step moves to or from the device, by kind: a read through the cache, a read from the
// medium past it, a write into the cache, a flush out of it. Each costs its own time per byte
// on a given device (the cache may hold what is read, or not; a read of a never-written
// stretch of an image costs next to nothing, a write into it costs pages), so the bar
// measures each kind on its own.
struct IoWork {
    std::uint64_t read = 0;
    std::uint64_t readBack = 0;
    std::uint64_t write = 0;
    std::uint64_t flush = 0;
    IoWork& operator+=(const IoWork& other)
    {
        read += other.read;
        readBack += other.readBack;
        write += other.write;
        flush += other.flush;
        return *this;
    }
};

// Seconds per unit of each kind of work: the table's own units weigh the same until a run
// has measured what they cost on its device.
struct WorkRates {
    double read = 1;
    double readBack = 1;
    double write = 1;
    double flush = 1;
    double cpu = 1;
    double Of(const IoWork& io, std::uint64_t cpuWork) const
    {
        return read * static_cast<double>(io.read) + readBack * static_cast<double>(io.readBack) +
               write * static_cast<double>(io.write) + flush * static_cast<double>(io.flush) +
               cpu * static_cast<double>(cpuWork);
    }
};

// The work of each step: what it moves to or from the device, and what it does in memory.
struct PhaseWork {
    std::array<IoWork, kPhaseCount> io {};
    std::array<std::uint64_t, kPhaseCount> cpu {};
};

inline IoWork& IoOf(PhaseWork& work, Phase phase)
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

// One step's work on the device and in memory.
struct StepWork {
    IoWork io;
    std::uint64_t cpu = 0;
    double Weight(const WorkRates& rates) const { return rates.Of(io, cpu); }
};

// The work of each step of the commit.
std::array<StepWork, kCommitStepCount> CommitStepWork(const CommitWork& work);

// The journal's own stretch: the reads of what its targets hold (`targetBytes`), the write of
// its `journalBytes` (laid out and summed on the way), its flush, then its read-back and its
// mark.
struct JournalWork {
    StepWork targets;
    StepWork write;
    StepWork flush;
    StepWork readBack;
    StepWork All() const;
};
JournalWork JournalWorkOf(std::uint64_t journalBytes, std::uint64_t targetBytes);
// The whole commit's work.
StepWork CommitCost(const CommitWork& work);

// Where a step of the commit starts on the commit's own stretch (0 to 1), and how wide it is,
// each kind of work weighed by `rates`.
struct Stretch {
    float from = 0;
    float width = 0;
};
Stretch CommitStretch(const CommitWork& work, CommitStep step, const WorkRates& rates = {});

// Before the plan: what the scan will read from the records in use and NTFS's allocation
// bitmap (`bitmapBytes`), and guesses for the rest from the volume's size (the FAT) and the
// records (directories and small files written).
PhaseWork EstimateBeforePlan(std::uint64_t recordsInUse, std::uint64_t bitmapBytes, std::uint64_t volumeBytes,
                             std::uint32_t clusterBytes);

// Once the plan is known: the directory entries of `nodes` built, `writeBytes` written before
// the commit, `movedBytes` of them read first (moved or copied data), the commit's own work.
void SizeFromPlan(PhaseWork& work, std::uint64_t nodes, std::uint64_t writeBytes, std::uint64_t movedBytes,
                  const CommitWork& commit);

// The share of the read-back before the commit that its flush takes.
float ReadBackFlushShare(std::uint64_t writeBytes, const WorkRates& rates = {});
