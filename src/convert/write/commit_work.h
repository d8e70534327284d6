// What the commit of a FAT32 boot record will read and write, for the bar's stretches.
#pragma once

#include <cstdint>
#include <span>

#include "convert/model/phase_table.h"
#include "fat/layout.h"

struct CommitSafety;

// `deferredBytes`: directory clusters only the commit writes; `directoryBytes`: all directory
// clusters it reads back. A journal is counted when `safety` asks for one.
CommitWork CommitWorkOf(std::span<const std::uint8_t, fat32::kSectorBytes> record, std::uint64_t deferredBytes,
                        std::uint64_t directoryBytes, const CommitSafety* safety);
