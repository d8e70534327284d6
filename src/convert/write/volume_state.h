// What an interrupted run's volume rests on, kept as checksums: a later run that finishes the
// commit from its journal, or an undo from its mark, first proves that the volume is still one
// the interrupted run itself could have left. Every sector the run writes must hold what it
// held before or what the run brings (the writer of each record checks that); every other
// sector kept here must hold what it held when the run began. Anything else means the volume
// was used after the cut, and finishing the run would undo what the user did since.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class CNTFSVolume;
class CVolumeDevice;

// A run of 512-byte sectors.
struct StateRun {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
};

// The CRC-64 of the sectors of [start, start + count) that the run does not write.
struct StatePiece {
    std::uint64_t start = 0;
    std::uint32_t count = 0;
    std::uint64_t sum = 0;
};
inline constexpr std::size_t kStatePieceBytes = 24;  // u64 start, u32 count, u32 0, u64 sum
// 64 KiB a piece: a few checksums per megabyte of NTFS metadata.
inline constexpr std::uint32_t kStatePieceSectors = 128;

// The sectors the state of the NTFS volume rests on: the boot sector and its copy at the end,
// the whole $MFT, $MFTMirr, $Bitmap and the restart area of $LogFile; clipped to the first
// `volumeSectors`. A system file whose runs cannot be read adds nothing: the scan refuses such
// a volume long before.
std::vector<StateRun> NtfsStateRuns(CNTFSVolume& volume, std::uint64_t volumeSectors);

// Sorted, merged, empty runs dropped.
std::vector<StateRun> MergeRuns(std::vector<StateRun> runs);

// Sums `runs` in pieces as the device holds them now, leaving out the sectors of `skip`
// (sorted and merged: what the run writes). Throws SimpleException when a sector cannot be read.
std::vector<StatePiece> SumState(CVolumeDevice& device, const std::vector<StateRun>& runs,
                                 const std::vector<StateRun>& skip);

// The first piece whose sectors no longer hold what they held; nullopt when all do. An
// unreadable piece counts as changed.
std::optional<StatePiece> FirstChangedPiece(CVolumeDevice& device, std::span<const StatePiece> pieces,
                                            const std::vector<StateRun>& skip);

// The pieces as records of kStatePieceBytes, and back; nullopt when `bytes` is not `count` of them.
std::vector<std::uint8_t> EncodeStatePieces(std::span<const StatePiece> pieces);
std::optional<std::vector<StatePiece>> DecodeStatePieces(std::span<const std::uint8_t> bytes, std::uint64_t count);
