// What a walk of the folder tree met, name by name: the audit that follows the walk compares
// it with the MFT to find what the walk could not reach.
#pragma once

#include <cstdint>
#include <vector>

struct ReachedName {
    std::uint64_t reference;  // the index entry's file reference: record number and sequence number
    std::uint64_t parent;     // record number of the folder whose index holds the entry
};

struct ReachLog {
    // A name the walk took (a file it keeps, or a folder it went into).
    void Listed(std::uint64_t reference, std::uint64_t parent) { listed.push_back({reference, parent}); }
    // A name the walk leaves out on purpose, together with everything below it.
    void PassedOver(std::uint64_t reference, std::uint64_t parent) { passedOver.push_back({reference, parent}); }
    // A record the walk reached but could not take whole (a file whose data it cannot find).
    void Damaged(std::uint64_t record) { damaged.push_back(record); }

    std::vector<ReachedName> listed;
    std::vector<ReachedName> passedOver;
    std::vector<std::uint64_t> damaged;  // record numbers
};
