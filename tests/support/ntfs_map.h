// Where the metadata of an NTFS image lies: the boot sector, every file record in use with its
// attributes, and every index block of every directory. Read from the image's bytes with a
// parser of its own (nothing of the converter's reader), so that mutations can be aimed at
// metadata rather than file data. Offsets are byte offsets into the image; offsets inside a
// file record or an index block are those of the fixed-up structure.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ntfsmap {

inline std::uint64_t Le(const std::string& b, std::size_t at, std::size_t width)
{
    std::uint64_t v = 0;
    if (at > b.size() || width > b.size() - at)
        return 0;
    for (std::size_t i = width; i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

struct Run {
    std::uint64_t vcn = 0, lcn = 0, count = 0;
    bool sparse = false;
};

// A run list as NTFS stores it: a header byte (low nibble: bytes of the length, high nibble:
// bytes of the signed LCN delta) per run, ended by a zero byte.
inline std::vector<Run> DecodeRuns(const std::string& b, std::size_t at, std::size_t end, std::uint64_t startVcn)
{
    std::vector<Run> runs;
    std::int64_t lcn = 0;
    std::uint64_t vcn = startVcn;
    while (at < end && at < b.size()) {
        unsigned head = static_cast<unsigned char>(b[at]);
        unsigned lenBytes = head & 0x0F, offBytes = head >> 4;
        if (head == 0 || lenBytes == 0 || lenBytes > 8 || offBytes > 8 || at + 1 + lenBytes + offBytes > end)
            break;
        Run r;
        r.vcn = vcn;
        r.count = Le(b, at + 1, lenBytes);
        if (offBytes == 0) {
            r.sparse = true;
        } else {
            std::uint64_t raw = Le(b, at + 1 + lenBytes, offBytes);
            if (offBytes < 8 && (raw >> (offBytes * 8 - 1)) & 1)
                raw |= ~std::uint64_t(0) << (offBytes * 8);
            lcn += static_cast<std::int64_t>(raw);
            r.lcn = static_cast<std::uint64_t>(lcn);
        }
        runs.push_back(r);
        vcn += r.count;
        at += 1 + lenBytes + offBytes;
    }
    return runs;
}

// The image offset of byte `offset` of a non-resident stream, and whether `length` bytes from
// there lie in one run; nullopt when they do not.
inline std::optional<std::uint64_t> MapStream(const std::vector<Run>& runs, std::uint32_t cluster, std::uint64_t offset,
                                              std::uint64_t length)
{
    std::uint64_t vcn = offset / cluster;
    for (const Run& r : runs) {
        if (vcn < r.vcn || vcn >= r.vcn + r.count || r.sparse)
            continue;
        std::uint64_t inRun = offset - r.vcn * cluster;
        if (inRun + length > r.count * cluster)
            return std::nullopt;
        return r.lcn * cluster + inRun;
    }
    return std::nullopt;
}

struct Attribute {
    std::uint32_t type = 0;
    std::size_t offset = 0;  // of its header inside the record
    std::uint32_t length = 0;
    bool nonResident = false;
    std::string name;  // UTF-8
    std::size_t valueOffset = 0, valueLength = 0;  // resident: inside the record
    std::size_t runsOffset = 0;                    // non-resident: inside the record
    std::uint64_t dataSize = 0;
    std::vector<Run> runs;
};

struct Record {
    std::uint64_t number = 0;
    std::uint64_t at = 0;  // image offset
    std::uint16_t flags = 0;
    std::uint64_t base = 0;  // 0, or the record number of the base record for an extension record
    std::vector<std::string> paths;  // "/dir/name" of each of its names but the DOS ones, sorted
    std::string path;                 // the first of them (or of its base record), for messages
    std::string fixed;       // the record after fixups
    std::vector<Attribute> attributes;

    const Attribute* Find(std::uint32_t type, const std::string& name = "") const
    {
        for (const Attribute& a : attributes)
            if (a.type == type && a.name == name)
                return &a;
        return nullptr;
    }
    bool IsDirectory() const { return flags & 0x0002; }
};

struct IndexEntry {
    std::size_t offset = 0;  // inside the block (or the record, for root entries)
    std::uint16_t length = 0, keyLength = 0;
    std::uint8_t flags = 0;
};

struct IndexBlock {
    std::uint64_t at = 0;  // image offset
    std::uint64_t directory = 0;
    std::uint64_t number = 0;
    std::vector<IndexEntry> entries;
};

inline void AppendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline std::string Utf16At(const std::string& b, std::size_t at, std::size_t chars)
{
    std::string out;
    for (std::size_t i = 0; i < chars; ++i) {
        std::uint32_t c = static_cast<std::uint32_t>(Le(b, at + 2 * i, 2));
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars) {
            std::uint32_t low = static_cast<std::uint32_t>(Le(b, at + 2 * i + 2, 2));
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

// The update sequence: the last two bytes of every sector hold the sequence number; the real
// bytes are kept in the array the header points to. False when a sector does not carry it.
inline bool Unfix(std::string& s, std::uint32_t sectorSize)
{
    std::size_t usa = Le(s, 4, 2);
    std::size_t sectors = s.size() / sectorSize;
    if (usa + 2 + 2 * sectors > s.size())
        return false;
    for (std::size_t i = 0; i < sectors; ++i) {
        std::size_t end = (i + 1) * sectorSize - 2;
        if (s[end] != s[usa] || s[end + 1] != s[usa + 1])
            return false;
        s[end] = s[usa + 2 + 2 * i];
        s[end + 1] = s[usa + 3 + 2 * i];
    }
    return true;
}

class NtfsMap {
public:
    std::uint32_t sectorSize = 0, clusterSize = 0, recordSize = 0, indexBlockSize = 0;
    std::uint64_t mftAt = 0, mirrorAt = 0;
    std::vector<Run> mftRuns;
    std::map<std::uint64_t, Record> records;  // in use
    std::vector<IndexBlock> blocks;
    std::map<std::uint64_t, std::vector<std::uint64_t>> extensions;  // base record -> its extension records

    // Reads the layout; false when the image is not an NTFS volume this parser understands.
    bool Read(const std::string& image)
    {
        if (image.compare(3, 8, "NTFS    ") != 0)
            return false;
        sectorSize = static_cast<std::uint32_t>(Le(image, 0x0B, 2));
        clusterSize = sectorSize * static_cast<std::uint32_t>(Le(image, 0x0D, 1));
        recordSize = SizeOf(static_cast<std::int8_t>(Le(image, 0x40, 1)));
        indexBlockSize = SizeOf(static_cast<std::int8_t>(Le(image, 0x44, 1)));
        mftAt = Le(image, 0x30, 8) * clusterSize;
        mirrorAt = Le(image, 0x38, 8) * clusterSize;
        if (!sectorSize || !clusterSize || recordSize < sectorSize || mftAt + recordSize > image.size())
            return false;

        Record mft;
        if (!Load(image, 0, mftAt, mft))
            return false;
        const Attribute* data = mft.Find(0x80);
        if (!data || !data->nonResident)
            return false;
        mftRuns = data->runs;
        for (std::uint64_t n = 0; n < data->dataSize / recordSize; ++n) {
            auto at = MapStream(mftRuns, clusterSize, n * recordSize, recordSize);
            Record r;
            if (at && Load(image, n, *at, r) && (r.flags & 0x0001))
                records[n] = std::move(r);
        }
        for (const auto& [n, r] : records)
            if (r.base != 0)
                extensions[r.base].push_back(n);
        for (auto& [n, r] : records) {
            r.paths = PathsOf(n, 0);
            r.path = r.paths.empty() ? "/?" : r.paths.front();
        }
        for (const auto& [n, r] : records)
            ReadBlocks(image, r);
        return true;
    }

    std::optional<std::uint64_t> RecordAt(std::uint64_t n) const
    {
        return MapStream(mftRuns, clusterSize, n * recordSize, recordSize);
    }

    const Record* ByPath(const std::string& path) const
    {
        for (const auto& [n, r] : records)
            for (const std::string& p : r.paths)
                if (p == path && r.base == 0)
                    return &r;
        return nullptr;
    }

private:
    std::uint32_t SizeOf(std::int8_t v) const
    {
        if (v > 0)
            return static_cast<std::uint32_t>(v) * clusterSize;
        return -v < 32 ? 1u << -v : 0;
    }

    bool Load(const std::string& image, std::uint64_t n, std::uint64_t at, Record& r) const
    {
        if (at + recordSize > image.size() || image.compare(at, 4, "FILE") != 0)
            return false;
        r.number = n;
        r.at = at;
        r.fixed = image.substr(at, recordSize);
        if (!Unfix(r.fixed, sectorSize))
            return false;
        r.flags = static_cast<std::uint16_t>(Le(r.fixed, 0x16, 2));
        r.base = Le(r.fixed, 0x20, 6);
        std::size_t off = Le(r.fixed, 0x14, 2);
        while (off + 16 <= r.fixed.size() && Le(r.fixed, off, 4) != 0xFFFFFFFF) {
            Attribute a;
            a.type = static_cast<std::uint32_t>(Le(r.fixed, off, 4));
            a.offset = off;
            a.length = static_cast<std::uint32_t>(Le(r.fixed, off + 4, 4));
            if (a.length < 16 || off + a.length > r.fixed.size())
                break;
            a.nonResident = Le(r.fixed, off + 8, 1) != 0;
            a.name = Utf16At(r.fixed, off + Le(r.fixed, off + 0x0A, 2), Le(r.fixed, off + 9, 1));
            if (a.nonResident) {
                a.runsOffset = off + Le(r.fixed, off + 0x20, 2);
                a.dataSize = Le(r.fixed, off + 0x30, 8);
                a.runs = DecodeRuns(r.fixed, a.runsOffset, off + a.length, Le(r.fixed, off + 0x10, 8));
            } else {
                a.valueLength = Le(r.fixed, off + 0x10, 4);
                a.valueOffset = off + Le(r.fixed, off + 0x14, 2);
                a.dataSize = a.valueLength;
            }
            r.attributes.push_back(a);
            off += a.length;
        }
        return true;
    }

    // Every path of record n: one per name that is not a DOS name, through each parent's
    // first path; hard links have several.
    std::vector<std::string> PathsOf(std::uint64_t n, int depth) const
    {
        if (n == 5)
            return {""};
        auto it = records.find(n);
        if (it == records.end() || depth > 64)
            return {};
        const Record& r = it->second;
        if (r.base != 0)
            return PathsOf(r.base, depth + 1);
        std::vector<const Record*> parts = {&r};
        if (auto ext = extensions.find(n); ext != extensions.end())
            for (std::uint64_t e : ext->second)
                parts.push_back(&records.at(e));
        std::vector<std::string> paths;
        for (const Record* part : parts) {
            for (const Attribute& a : part->attributes) {
                const std::string& f = part->fixed;
                if (a.type != 0x30 || a.nonResident || Le(f, a.valueOffset + 0x41, 1) == 2)
                    continue;
                std::vector<std::string> parent = PathsOf(Le(f, a.valueOffset, 6), depth + 1);
                if (!parent.empty())
                    paths.push_back(parent.front() + "/" + Utf16At(f, a.valueOffset + 0x42, Le(f, a.valueOffset + 0x40, 1)));
            }
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    void ReadBlocks(const std::string& image, const Record& dir)
    {
        const Attribute* alloc = dir.Find(0xA0, "$I30");
        if (!alloc || !alloc->nonResident || !indexBlockSize)
            return;
        for (std::uint64_t b = 0; b < alloc->dataSize / indexBlockSize; ++b) {
            auto at = MapStream(alloc->runs, clusterSize, b * indexBlockSize, indexBlockSize);
            if (!at || *at + indexBlockSize > image.size() || image.compare(*at, 4, "INDX") != 0)
                continue;
            std::string block = image.substr(*at, indexBlockSize);
            if (!Unfix(block, sectorSize))
                continue;
            IndexBlock ib;
            ib.at = *at;
            ib.directory = dir.number;
            ib.number = b;
            ib.entries = Entries(block, 0x18 + Le(block, 0x18, 4), 0x18 + Le(block, 0x1C, 4));
            blocks.push_back(ib);
        }
    }

public:
    // The entries of an index node from `start` up to `end` (offsets in `node`).
    static std::vector<IndexEntry> Entries(const std::string& node, std::size_t start, std::size_t end)
    {
        std::vector<IndexEntry> out;
        std::size_t at = start;
        while (at + 16 <= end && at + 16 <= node.size()) {
            IndexEntry e;
            e.offset = at;
            e.length = static_cast<std::uint16_t>(Le(node, at + 8, 2));
            e.keyLength = static_cast<std::uint16_t>(Le(node, at + 10, 2));
            e.flags = static_cast<std::uint8_t>(Le(node, at + 12, 1));
            out.push_back(e);
            if (e.flags & 0x02 || e.length < 16)
                break;
            at += e.length;
        }
        return out;
    }
};

}  // namespace ntfsmap
