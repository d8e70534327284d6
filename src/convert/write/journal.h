// The journal of the commit: every sector the commit writes, with its place, written before
// the commit into space that neither file system uses, so that a commit cut short by a pulled
// stick or a power cut can be finished by a later run.
//
// The order, each step on the medium before the next begins:
//   1. the journal, into clusters free in the NTFS bitmap and in the FAT32 about to be written
//      (never in front of the data area, never under a cluster the commit writes); flushed,
//      read back past the cache and checked against its checksum;
//   2. the mark, one sector, that names the journal and carries its checksum: from here on a
//      later run finishes the commit instead of reading NTFS;
//   3. the commit, in its usual order (directory clusters, both FATs, the backup boot record
//      and FSInfo, sector 0), then the partition type;
//   4. everything the commit wrote is read back past the cache and compared;
//   5. the mark is cleared: the sector gets back what it held before. That is the last write,
//      so a read-back that fails leaves the mark, and the next run finishes the commit again.
// A cut before 2 leaves the NTFS volume whole (the journal lies where NTFS does not look); a
// cut from 2 on leaves a mark that a later run finds and a journal that says everything still
// to be written. Applying the journal twice writes the same bytes twice, so a cut while a
// later run applies it is finished by the run after.
//
// Where the mark lives: sector 15 of the volume. A later run must find it whether the volume
// still reads as NTFS, as FAT32, or as neither, so it cannot be found through either file
// system; the one thing both keep is the start of the volume. NTFS's $Boot always spans the
// first 16 sectors (8 KiB), but NTFS reads only sector 0 to mount: sectors 1 to 15 hold boot
// code at most (mkntfs leaves them zero), used only when starting an operating system from
// the volume, so the NTFS volume mounts and reads every file while the mark is there. Our
// FAT32 reserved area is at least 16 sectors and only sectors 0, 1, 6 and 7 are written
// (boot record, FSInfo and their copies), so sector 15 is touched by neither commit nor
// FAT32. What the sector held before is kept in the journal and written back as the clear, so
// a finished conversion leaves it exactly as a conversion without a journal would.
// A torn mark fails its own checksum and counts as no mark: it is written before any write of
// the commit, so nothing of the commit can have happened yet.
//
// A journal is only applied to the volume it was written for, and only while that volume is
// one the cut itself could have left: the mark names the volume's length; the journal keeps,
// for every sector it writes, the checksum of what the sector held before, and the checksums
// of what the volume's state rests on outside those sectors (the NTFS metadata, and the
// directory clusters written before the commit; see volume_state.h). Every sector it writes
// must hold its old bytes or the journal's, or a torn write's mix of the two (the one's bytes
// up to some byte, the other's after it: the journal keeps the old bytes themselves for that);
// every other one kept must hold what it held. Any
// other volume was used after the cut (as NTFS, or as the FAT32 the commit had finished): the
// journal is refused, nothing is written, and the user is told to copy the files off.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/face/failure_texts.h"
#include "convert/model/phase_table.h"
#include "convert/write/mark_volume.h"
#include "convert/write/volume_state.h"
#include "fat/boot_record.h"
#include "fat/layout.h"

class CVolumeDevice;
class IProgressInfor;
class NtfsClusterMap;
class StagedFat;

inline constexpr std::uint64_t kJournalMarkSector = sector_mark::kSector;

// What a ready mark says.
struct JournalMark {
    std::uint64_t volumeSectors = 0;   // the volume the journal was written for
    std::uint64_t firstSector = 0;     // the journal's first sector (its header)
    std::uint64_t sectors = 0;         // the journal's length
    std::uint64_t checksum = 0;        // CRC-64 of the whole journal
    std::uint32_t version = 0;
    bool older = false;                // written by an earlier version, without the state's sums
};

void BuildJournalMark(const JournalMark& mark, std::span<std::uint8_t, fat32::kSectorBytes> sector);

// The journal's fields of a mark laid out as the commit's (the drop of the undo file's too).
JournalMark JournalMarkOf(const SectorMark& found);

// The mark in `sector`; nullopt when there is none. A sector that starts like a mark but fails
// the mark's checksum (a torn write) is no mark; `torn` says when that was the case.
std::optional<JournalMark> ParseJournalMark(std::span<const std::uint8_t, fat32::kSectorBytes> sector,
                                            bool* torn = nullptr);

// Reads sector 15 of the device; nullopt when it holds no ready mark. Throws SimpleException
// when the sector cannot be read.
std::optional<JournalMark> ReadJournalMark(CVolumeDevice& device);

// One write of the commit as the journal keeps it.
struct JournalExtent {
    std::uint64_t target = 0;  // first sector written
    std::uint32_t count = 0;   // sectors
    std::uint32_t flags = 0;
    std::uint64_t data = 0;    // the journal sector its bytes start at
    // The journal byte where the checksums (CRC-64, one per sector) of what it overwrites
    // start, as the sectors were before the commit; none for the clear.
    std::uint64_t before = 0;
    // The journal byte where the old bytes of the sectors it overwrites start; 0 for the
    // clear, and in a journal of an earlier version, which kept only their checksums.
    std::uint64_t old = 0;
};
inline constexpr std::uint32_t kExtentFlushAfter = 1;  // the device is flushed after this write
inline constexpr std::uint32_t kExtentClear = 2;       // the mark's old bytes: the very last write

// A run of sectors the journal occupies.
struct JournalRun {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
};

inline constexpr std::uint32_t kJournalMaxRuns = 1024;

// Sectors a journal needs for a commit over the layout `geometry` that holds back at most
// `dirClusters` directory clusters.
std::uint64_t JournalSectorsNeeded(const BootGeometry& geometry, std::uint64_t dirClusters);

// What the commit passes on to the journal, and what runs between the commit and the clear.
struct CommitSafety {
    // Write a journal when there is room (false only for measuring what it costs).
    bool journal = true;
    // The clusters NTFS uses; without them no place counts as safe for a journal.
    const NtfsClusterMap* ntfsUse = nullptr;
    // The sectors the NTFS volume's state rests on (NtfsStateRuns): the journal keeps their sums.
    std::vector<StateRun> ntfsState;
    // Runs after the commit's last sector, before the read-back and the mark's clear (the
    // partition type).
    std::function<void()> beforeClear;
    // Set when the user was told that the last step is safe, which it is only with a journal:
    // without room for one by then, the commit does not start.
    bool journalPromised = false;
    // Set when a journal was written and marked ready.
    bool journaled = false;
};

// A journal on the medium, marked ready.
struct WrittenJournal {
    JournalMark mark;
    std::vector<std::uint8_t> markOriginal;  // the sector's bytes before the mark
};

// Builds the journal of the commit of `record`, `fat` and the directory clusters `directories`
// holds back, with the sums of the volume's state (`ntfsState` and the directory clusters
// already written), writes it into free space, flushes, reads it back and checks it, then
// writes the mark and flushes. Nullopt, with nothing written, when there is no room. A failure
// up to the mark's flush throws SimpleException, the mark taken back first: nothing of the
// commit is written then. Its reads, writes, flush and read-back report to `progress` (0 to
// 1): on a large volume the journal is hundreds of megabytes.
std::optional<WrittenJournal> WriteCommitJournal(CVolumeDevice& device,
                                                 std::span<const std::uint8_t, fat32::kSectorBytes> record,
                                                 std::span<const std::uint32_t> fat, StagedFat& directories,
                                                 const NtfsClusterMap& ntfsUse, IProgressInfor* progress = nullptr,
                                                 const std::vector<StateRun>& ntfsState = {},
                                                 const WorkRates& rates = {});

// Writes the mark sector's old bytes back and flushes; false when either fails.
bool ClearJournalMark(CVolumeDevice& device, const std::vector<std::uint8_t>& markOriginal);

// A CommitFailure for a clear that failed: FAT32 is whole, the mark may or may not be there.
[[noreturn]] void ThrowClearFailure(const CVolumeDevice& device);

// A journal read from the medium and found whole.
struct LoadedJournal {
    std::vector<JournalExtent> extents;
    // The whole journal but the old bytes of its targets, which only a torn sector needs: those
    // are read from `runs` when one is found.
    std::vector<std::uint8_t> bytes;
    std::vector<JournalRun> runs;
    std::uint64_t volumeSectors = 0;
    std::vector<StatePiece> state;    // what the volume's state rests on outside the writes
};

// Reads the journal `mark` names and checks it: its checksum, its header, and every write it
// holds lying inside the volume and off the journal itself. Throws SimpleException with the
// user's message when it cannot be used; nothing is written.
LoadedJournal LoadJournal(CVolumeDevice& device, const JournalMark& mark);

// Whether sector 0 holds a torn write of the boot record by the journal `mark` names (which
// must load whole): such a sector 0 is neither file system's, yet the mark is this volume's.
bool BootSectorTornByJournal(CVolumeDevice& device, const JournalMark& mark);

// What the sectors the journal writes hold now.
enum class JournalTargets {
    Untouched,  // each holds what it held when the journal was written: nothing was applied yet
    Begun,      // each holds that or the journal's bytes (or a torn write's mix of the two), some
                // the journal's: applying had begun
    Changed,    // some hold neither, some the journal's: the volume was written to after the cut
    // Some hold neither and none the journal's bytes: nothing of the commit is there, and the
    // volume was written to since (NTFS keeps $MFTMirr, and new files, where the FATs go).
    Overwritten,
};
JournalTargets ExamineTargets(CVolumeDevice& device, const LoadedJournal& journal);

// What a journal found whole is to the volume as it is now.
enum class JournalStanding {
    Applies,  // the volume is one the interrupted commit could have left: finish it
    // Nothing of the commit reached the volume (no sector it writes holds the journal's bytes,
    // whole or torn: each holds its old bytes or what NTFS wrote there since), the NTFS volume
    // was used since and still opens as NTFS: the record is out of date, and only dropping it
    // lets the volume be converted afresh.
    Stale,
    Used,  // written to after the cut in a way no cut leaves: nothing may be done from it
};
JournalStanding StandingOf(CVolumeDevice& device, const LoadedJournal& journal);

// Whether the volume is one the interrupted commit could have left: its writes' sectors as
// ExamineTargets finds them, every sector of the journal's state as it was. Throws
// SimpleException with kVolumeUsedText when it is not (kStaleRecordText for a stale record).
void CheckJournalStillApplies(CVolumeDevice& device, const LoadedJournal& journal);

// What sector 15 gets back when a stale record is dropped: what it held before the conversion
// that wrote the journal (zeros should that look like a mark).
std::vector<std::uint8_t> StaleMarkOriginal(const LoadedJournal& journal);

// Drops a stale record: sector 15 gets `original` back, flushed and read back past the cache.
// One sector written whole or torn: a torn mark fails its checksum and is no mark, so a cut
// leaves the stale record or none. Throws SimpleException when it fails.
void DropStaleJournalMark(CVolumeDevice& device, const std::vector<std::uint8_t>& original);

// Applies every write but the clear, flushing where the commit flushed, then `beforeClear`.
// Throws SimpleException at the first failed write or flush.
void ApplyJournal(CVolumeDevice& device, const LoadedJournal& journal, const std::function<void()>& beforeClear);

// The clear as the journal holds it, and a flush; false when either fails.
bool ClearJournalMark(CVolumeDevice& device, const LoadedJournal& journal);

// Reads back, past the cache, every sector the journal wrote but the clear and compares; throws
// SimpleException naming the first difference.
void VerifyJournalApplied(CVolumeDevice& device, const LoadedJournal& journal);

// Texts.
inline constexpr const char* kInterruptedWaitingText =
    "An interrupted conversion to FAT32 is waiting to be finished on this volume: its last step was cut off, and "
    "the record it left of that step is whole. Converting the volume again finishes it from that record.";
inline constexpr const char* kVolumeUsedText =
    "This volume carries the record of an interrupted conversion to FAT32, but the volume was written to after "
    "the conversion was cut off, so finishing it now would lose what was written since. Nothing was written. The "
    "volume can still be used as the file system it now shows: copy its files to another disk before anything "
    "else.";
inline constexpr const char* kOlderJournalText =
    "This volume carries the record of an interrupted conversion to FAT32 made by an earlier version of Quorvex, "
    "which cannot prove that the volume is still as the conversion left it, so it is not finished. Nothing was "
    "written. If the volume opens as NTFS or FAT32, copy its files to another disk before anything else.";
inline constexpr const char* kStaleRecordWarning =
    "The record of an earlier conversion to FAT32 that was cut off before its last step is out of date (the NTFS "
    "volume was used since): it is dropped before this conversion writes anything.";
inline constexpr const char* kFinishingText = "Finishing the interrupted conversion to FAT32...";
inline constexpr const char* kNoJournalWarning =
    "This conversion cannot be interrupted safely in its last step: the volume has too little free space for the "
    "record that lets an interrupted conversion be finished. Do not unplug the device or switch off until it ends.";
inline constexpr const char* kNoJournalRoomText =
    "The free space the record of the last step needs, which lets an interrupted conversion be finished, was gone "
    "when that step came, so the conversion did not take it. Free some space on the volume and convert it again.";
inline constexpr const char* kCommitCutText =
    "The record of this last step is kept on the volume: convert the volume again to finish the conversion. Do not "
    "write to the volume until then.";
