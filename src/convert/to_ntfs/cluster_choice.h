// The NTFS cluster size of a FAT volume converted in place: file data stays where it is, so
// every FAT cluster must start on an NTFS cluster boundary.
#pragma once

#include <cstdint>
#include <string>

#include "fat/boot_record.h"

struct NtfsClusterChoice {
    std::uint32_t bytes = 512;
    std::string reason;  // one sentence for the dry run and the confirmation
};

// The largest size of at most 4 KiB, and never more than the FAT cluster, that divides both
// the FAT cluster and the data area's start; 512 bytes always does.
NtfsClusterChoice ChooseNtfsCluster(const BootGeometry& geometry);
