// The bytes past each file's valid data length for the relocation: what moves goes as zeros
// (see ReadRange); what stays where NTFS has it is written as zeros in place.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/routines/relocation_plan.h"
#include "fat/cluster_bitmap.h"

// Sectors that ZeroStaleInPlace will write for the groups that stay where they are, as the
// plan finds them.
std::uint64_t CountStaleSectorsInPlace(const std::vector<RelocFile>& files, const NBitmap& bitmap);

// Once every move and link copy is made, and before the runs are stored: writes zeros over the
// bytes past each file's valid length wherever its data still lies where NTFS has it. Returns
// the sectors written.
std::uint64_t ZeroStaleInPlace(std::vector<RelocFile>& files, NBitmap& bitmap);
