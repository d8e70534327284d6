// Moving file data for the relocation: a range of a file's VCNs goes, through the bitmap's
// move buffer, to consecutive free NTFS clusters, and the file's run list follows it.
#pragma once

#include <cstdint>

#include "convert/routines/relocation_runs.h"
#include "fat/cluster_bitmap.h"

// Reads `count` NTFS clusters of the file, from `firstVcn` on, into the move buffer. A failed
// read is logged and retried sector by sector; sectors that stay unreadable read as zeros and
// are counted in the bitmap's zeroFilledSectors. The bytes of the data from `validBytes` on are
// not read but zeros: NTFS reads them so.
void ReadRange(NBitmap& bitmap, const RunList& runs, std::uint64_t firstVcn, std::uint64_t count,
               std::uint64_t validBytes = UINT64_MAX);

// Writes the first `count` NTFS clusters of the move buffer at NTFS cluster `destination`.
// A failed write is logged and throws SimpleException with the device's error.
void WriteRange(NBitmap& bitmap, std::uint64_t destination, std::uint64_t count);

// Moves `count` NTFS clusters of the file from `firstVcn` on to the clusters from
// `destination` on, which must be free in the bitmap. All reads come before the write; the
// source clusters are released, the destination marked, and the runs rewritten and merged
// around the range.
void MoveRange(NBitmap& bitmap, RunList& runs, std::uint64_t firstVcn, std::uint64_t count,
               std::uint64_t destination, std::uint64_t validBytes = UINT64_MAX);

// As MoveRange, but the source stays where it is and its runs are not touched.
void CopyRange(NBitmap& bitmap, const RunList& runs, std::uint64_t firstVcn, std::uint64_t count,
               std::uint64_t destination, std::uint64_t validBytes = UINT64_MAX);

// NTFS clusters the move buffer holds.
std::uint64_t MoveBufferClusters(const NBitmap& bitmap);
