// $AttrDef: the attribute types of NTFS 3.1 with their sizes and rules, as readers check
// attributes against them.
#pragma once

#include <cstdint>
#include <vector>

// The table as the file holds it (2,560 bytes: the entries, then zeros).
std::vector<std::uint8_t> AttributeDefinitionTable();
