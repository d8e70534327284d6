// What the engine hands its front ends about a run: what a conversion or an undo will do and
// did, the options a run takes, and the texts of a run's end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a conversion will do, known once the volume is scanned and planned and before the
// first write.
struct ConversionSummary {
    std::string path;                  // the volume as the user named it
    std::string label;                 // UTF-8; empty when the volume has none
    std::uint64_t volumeBytes = 0;
    std::uint32_t ntfsClusterBytes = 0;
    std::uint32_t fatClusterBytes = 0;
    // FAT to NTFS: the file system it finds ("FAT32") and why the NTFS cluster has the size it
    // has, one sentence.
    std::string fileSystem;
    std::string clusterReason;
    std::uint32_t files = 0;
    std::uint32_t directories = 0;
    std::uint64_t clustersToMove = 0;  // in FAT clusters
    std::uint64_t freeBytesAfter = 0;
    // Alternate data streams and reparse points FAT32 cannot keep, and Windows' System Volume
    // Information folder with its size, which is left behind: "path: what".
    std::vector<std::string> dropped;
    // False when writes before the commit must use clusters NTFS still uses: an interruption
    // (power cut, pulled stick, crash) during the conversion would then lose the volume.
    bool interruptible = false;
    // The volume carries a conversion whose last step was cut short: the run finishes that
    // (from the record it left) instead of converting; the counts above are not known then.
    bool finishesInterrupted = false;
    // What the user should know before saying yes, one sentence each.
    std::vector<std::string> warnings;
    // The undo file (NTFSUNDO.BIN) a conversion could leave: the room it would take on FAT32,
    // or why it cannot be kept (empty when it can). Filled whether or not one is asked for, so
    // that a front end can offer it.
    std::uint64_t undoBytes = 0;
    std::string undoRefusal;
    bool keepsUndo = false;  // this run leaves one
    // Known only after the run: files whose data could not all be read from the device; the
    // unreadable sectors were written as zeros. Paths as in `dropped`.
    std::vector<std::string> damaged;
};

struct ConversionOptions {
    // Plan only: scan, choose the layout, check the space, fill the summary, write nothing.
    bool dryRun = false;
    // Called after planning, before the first write; false cancels (nothing written).
    std::function<bool(const ConversionSummary&)> confirm;
    // Receives the summary (also on a dry run).
    ConversionSummary* summary = nullptr;
    // Leave NTFSUNDO.BIN, which turns the volume back into NTFS; a volume that cannot keep one
    // (the cluster size grows, too little room) is refused before any write.
    bool keepUndo = false;
    // Only for measuring what they cost (the benchmarks): the commit without its journal, and
    // no read-back of what was written before the commit.
    bool journal = true;
    bool readBackFirst = true;
    // A volume that carries the out-of-date record of an interrupted conversion (nothing of
    // its last step written, the NTFS volume used since) is converted afresh only once the
    // record is dropped: when this is set, or `askDropStale` says yes to its question. Neither
    // refuses the volume, nothing written.
    bool dropStaleRecord = false;
    std::function<bool(const std::string& question)> askDropStale;
};

inline constexpr const char* kCancelledMessage = "The conversion was cancelled; nothing was written.";
inline constexpr const char* kSuccessText = "Converting NTFS to FAT32 is successful.";
inline constexpr const char* kDamagedText =
    "Converting NTFS to FAT32 is finished, but some files could not be read completely: their unreadable "
    "parts are zeros now.";

inline constexpr const char* kUndoFileName = "NTFSUNDO.BIN";

// What an undo will do, known after its checks and before its first write.
struct UndoSummary {
    std::string path;
    std::uint64_t volumeBytes = 0;
    std::uint32_t clusterBytes = 0;
    std::uint64_t undoFileBytes = 0;    // the room the undo file takes on FAT32
    std::uint64_t restoredSectors = 0;  // sectors the undo writes
    // An undo cut short is finished: the FAT32 volume is partly gone already.
    bool resumes = false;
};

struct UndoOptions {
    bool dryRun = false;  // check only, write nothing
    // After the checks, before the first write; false cancels (nothing written).
    std::function<bool(const UndoSummary&)> confirm;
    UndoSummary* summary = nullptr;
};

// Texts of a run's end.
inline constexpr const char* kUndoDoneText = "The volume is the NTFS volume it was before the conversion.";
inline constexpr const char* kUndoWaitingText =
    "An interrupted undo is waiting to be finished on this volume: run quorvex-cli undo on it again.";
inline constexpr const char* kToNtfsSuccessText = "Converting FAT to NTFS is successful.";
