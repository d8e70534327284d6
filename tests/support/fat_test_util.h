// Small helpers the FAT tests share.
#pragma once

#include <cstdint>

#include "fat/boot_record.h"

// Doubles the cluster size from `spc` on until the layout is accepted or cannot be expressed,
// as the conversion driver chooses it. Returns the last result; `record` and `spc` hold the
// last layout tried.
inline BootLayout ChooseLayout(std::uint32_t& spc, std::uint32_t totalSectors, BootRecord& record)
{
    for (;;) {
        BootLayout result = BuildBootRecord(spc, totalSectors, 63, 255, 512, 0, record);
        if (result != BootLayout::TooManyClusters)
            return result;
        spc *= 2;
    }
}

// A record accepted for exactly `spc`; empty geometry when it is not.
inline BootRecord MakeRecord(std::uint32_t spc, std::uint32_t totalSectors)
{
    BootRecord record {};
    if (BuildBootRecord(spc, totalSectors, 63, 255, 512, 0, record) != BootLayout::Accepted)
        record.fill(0);
    return record;
}
