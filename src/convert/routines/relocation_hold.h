// Keeping the relocation's writes before the commit out of the NTFS volume: what NTFS uses when
// the conversion begins is held, so nothing is written there (nor where a move has just freed
// file data) until the commit, and planning tells whether the writes fit in the rest.
#pragma once

#include <cstdint>

#include "fat/cluster_bitmap.h"
#include "ntfs/cluster_map.h"

// Holds every NTFS cluster that NTFS marks used or that file data occupies (the bitmap's bits).
void HoldNtfsClusters(NBitmap& bitmap, const NtfsClusterMap& ntfsUse);

// Releases every held cluster: writes may then go anywhere free.
void ReleaseNtfsClusters(NBitmap& bitmap);

// FAT clusters of the data area that allocation may hand out now: wholly free, none of their
// NTFS clusters held, not the reserved one.
std::uint64_t CountSafeGroups(const NBitmap& bitmap);

// FAT cluster `cluster` covers a cluster that NTFS used when the conversion began (or one
// outside the NTFS volume).
bool OverlapsNtfs(const NBitmap& bitmap, const NtfsClusterMap& ntfsUse, std::uint32_t cluster);
