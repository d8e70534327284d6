/*
 * Picks the block devices that can hold a volume by reading their sysfs entries, then sorts the
 * names so that numbers in them count by value. Failures are not reported: a file that can't be
 * read gives an empty line, and a directory that can't be opened gives no entries.
 */
#include "volumes/block_devices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string FirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool Exists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

// A disk's partitions show as subdirectories that carry a "partition" file.
bool HasPartitions(const fs::path& device)
{
    std::error_code ec;
    for (fs::directory_iterator it(device, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && Exists(it->path() / "partition"))
            return true;
    }
    return false;
}

// The order of the tests matters: a partition is accepted before its children are looked at, and a
// loop device must also name a backing file.
bool IsCandidate(const fs::path& device)
{
    std::string size = FirstLine(device / "size");
    if (size.empty() || size == "0")
        return false;
    if (Exists(device / "partition"))
        return true;
    if (Exists(device / "loop"))
        return !FirstLine(device / "loop" / "backing_file").empty() && !HasPartitions(device);
    return !HasPartitions(device);
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // Leading zeros aside, the longer run is the larger number.
            std::string x = a.substr(i, ei - i), y = b.substr(j, ej - j);
            // For a run of zeros find_first_not_of gives npos, which min cuts to the length, so
            // "000" becomes empty and equals "0".
            x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size())
                return x.size() < y.size();
            // With equal lengths, comparing the digits as text gives the numeric order, and no run
            // is too long for an integer type.
            if (x != y)
                return x < y;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name is used up here, so the one with less left comes first: "sda" before "sda1". "a01"
    // and "a1" both have nothing left and count as equivalent.
    return a.size() - i < b.size() - j;
}

std::vector<std::string> ListBlockCandidates(const std::string& sysClassBlock)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(sysClassBlock, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsCandidate(it->path()))
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}
