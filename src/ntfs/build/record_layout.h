// How a file's attributes share its 1 KiB record: the sums the planner decides with and the
// writer follows, so a record the plan accepted always fits when it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/build/ntfs_build.h"

// Run-list bytes an $INDEX_ALLOCATION may take: a folder's blocks are placed in one run
// where the free space allows, and a few runs otherwise.
inline constexpr std::size_t kIndexAllocationRunListRoom = 40;
inline constexpr std::size_t kIndexBitmapRunListRoom = 16;

// $STANDARD_INFORMATION plus every $FILE_NAME of the node.
std::size_t NameAndInfoBytes(const NtfsBuildNode& node);
// The same for a system file of `nameChars`.
std::size_t SystemNameAndInfoBytes(std::size_t nameChars);

// Encoded run-list bytes, terminator included.
std::size_t RunListBytes(std::span<const NtfsRun> runs);

// Where each extension record's piece of a split run list starts (run numbers).
std::vector<std::uint32_t> SplitRunList(std::span<const NtfsRun> runs);
// Bytes of the attribute list value for these pieces.
std::size_t AttributeListBytes(std::size_t fileNames, std::size_t pieces);
// Whether that list fits the base record beside `baseFixedBytes` as a resident value;
// otherwise it goes into clusters of its own.
bool AttributeListFitsResident(std::size_t baseFixedBytes, std::size_t fileNames, std::size_t pieces);
// Whether the base record holds a non-resident list whose run list takes `runListBytes`.
bool NonResidentAttributeListFits(std::size_t baseFixedBytes, std::size_t runListBytes);

// Bytes left for a folder's root entries (end entry included) next to `fixedBytes`.
std::size_t SmallFolderRootRoom(std::size_t fixedBytes);
// The same when the index has blocks, a $BITMAP of `bitmapBytes` (resident or not) next to it.
std::size_t LargeFolderRootRoom(std::size_t fixedBytes, std::size_t bitmapBytes, bool residentBitmap);
// Bytes of the $BITMAP value for `blocks` index blocks.
std::size_t IndexBitmapBytes(std::size_t blocks);
