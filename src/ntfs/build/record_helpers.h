// Small steps shared by the builders of system and user records.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ntfs/build/attribute_values.h"
#include "ntfs/build/mft_record_builder.h"
#include "ntfs/build/ntfs_build.h"

// Adds a non-resident attribute over `runs` holding `dataBytes`, all initialized.
bool AddRunsAttribute(MftRecordBuilder& record, std::uint32_t type, std::u16string_view name,
                      std::span<const NtfsRun> runs, std::uint32_t clusterBytes, std::uint64_t dataBytes);

// Adds $STANDARD_INFORMATION and the $FILE_NAME values given.
bool AddInfoAndNames(MftRecordBuilder& record, const NtfsTimes& times, std::uint32_t fileAttributes,
                     std::span<const std::vector<std::uint8_t>> fileNames);

std::uint64_t ClustersOf(std::span<const NtfsRun> runs);
