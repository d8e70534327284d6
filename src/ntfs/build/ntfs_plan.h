// The plan PlanNtfs makes and WriteNtfsMetadata follows: where every piece of new metadata
// goes and the little per-file knowledge the records need beyond the input's nodes.
#pragma once

#include <cstdint>
#include <string>
#include <map>
#include <vector>

#include "ntfs/build/folder_entries.h"
#include "ntfs/build/ntfs_build.h"
#include "ntfs/build/upcase_table.h"

// A file whose run list does not fit in its record: the list is split over extension
// records, found through an $ATTRIBUTE_LIST in the base record.
struct SplitData {
    std::uint32_t firstExtension = 0;   // record number of the first extension record
    std::vector<std::uint32_t> pieceRun; // first run of each piece; piece i in firstExtension + i
    // A list of many pieces outgrows the base record: then it lies in clusters of its own.
    bool residentList = true;
    std::uint64_t listBytes = 0;
    std::vector<NtfsRun> listRuns;      // its clusters when it is not resident
};

// A folder whose index outgrows its record: INDX blocks in $INDEX_ALLOCATION.
struct LargeFolder {
    std::uint32_t blocks = 0;
    std::size_t rootRoom = 0;           // bytes for the root's entries the shape was made for
    std::vector<NtfsRun> allocation;    // the blocks' clusters
    bool residentBitmap = true;
    std::vector<NtfsRun> bitmapRuns;    // the $BITMAP's clusters when it cannot stay resident
};

// A piece written, with the checksum of what was meant, for the read-back.
struct WrittenPiece {
    std::uint64_t sector = 0;
    std::uint64_t sectors = 0;
    std::uint64_t crc = 0;
};

struct NtfsPlan {
    explicit NtfsPlan(const NtfsBuildInput& in) : input(in) {}

    const NtfsBuildInput& input;
    std::uint32_t clusterBytes = 0;
    std::uint64_t clusters = 0;       // clusters of the NTFS volume (the backup boot sector lies after them)
    std::uint64_t records = 0;        // records of $MFT
    std::uint64_t mftBitmapBytes = 0;
    std::uint64_t bitmapBytes = 0;    // $Bitmap's data
    std::uint64_t logBytes = 0;
    std::int64_t now = 0;             // the system files' times

    std::vector<NtfsRun> mft, mftBitmap, mftMirr, logFile, attrDef, bitmap, secureSds, upcaseRuns;

    FolderEntries folders;
    std::map<std::uint32_t, SplitData> split;     // by node
    std::map<std::uint32_t, LargeFolder> large;   // by node; the root included
    std::uint32_t firstExtensionRecord = 0;
    UpcaseTable upcase;

    // Filled by WriteNtfsMetadata, read by VerifyNtfsMetadata: the plan is otherwise fixed,
    // and the checksums belong with the places they describe.
    mutable std::vector<WrittenPiece> written;
};

// Record number and sequence number of a node's base record.
inline std::uint32_t NodeRecord(std::uint32_t node)
{
    return node == 0 ? 5 : static_cast<std::uint32_t>(26 + node);
}
inline std::uint16_t RecordSequence(std::uint64_t record)
{
    // The system files' records carry their own number, as format tools leave them.
    return record > 0 && record < 16 ? static_cast<std::uint16_t>(record) : 1;
}
