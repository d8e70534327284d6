// What ntfsinfo and The Sleuth Kit say about where a record's attributes lie, for tests that
// build volumes with a particular layout and must check they got it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/command.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

inline bool CanProbeNtfsLayouts()
{
    return CanMakeNtfsImages() && CanJudgeFat() && HasProgram("ntfsinfo") && HasProgram("istat") &&
           HasProgram("ifind");
}

// Where ntfsinfo finds each attribute of `path`'s record: type name -> the records holding its
// pieces, in ntfsinfo's order; "base" -> the record itself.
inline std::multimap<std::string, std::uint64_t> AttributeHomes(const std::string& image, const std::string& path)
{
    std::string text = RunCommand("ntfsinfo -v -F " + ShellQuote(path) + " " + ShellQuote(image) + " 2>/dev/null").output;
    std::multimap<std::string, std::uint64_t> homes;
    std::istringstream lines(text);
    const std::string inode = "Dumping Inode ", attribute = "Dumping attribute ", from = " from mft record ";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(inode)) {
            homes.emplace("base", std::strtoull(line.c_str() + inode.size(), nullptr, 10));
        } else if (line.starts_with(attribute) && line.find(from) != std::string::npos) {
            std::string type = line.substr(attribute.size(), line.find(' ', attribute.size()) - attribute.size());
            homes.emplace(type, std::strtoull(line.c_str() + line.find(from) + from.size(), nullptr, 10));
        }
    }
    return homes;
}

inline std::set<std::uint64_t> Homes(const std::multimap<std::string, std::uint64_t>& homes, const std::string& type)
{
    std::set<std::uint64_t> records;
    auto [from, to] = homes.equal_range(type);
    for (auto it = from; it != to; ++it)
        records.insert(it->second);
    return records;
}

