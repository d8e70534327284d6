// Hand-made NTFS structures for parser tests and fuzz seeds: attribute records, FILE records
// with their update sequence applied, and a small in-memory volume image.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/le.h"

namespace ntfs_test {

using Bytes = std::vector<unsigned char>;

inline void Put(Bytes& b, std::size_t off, std::uint64_t v, std::size_t width)
{
    if (b.size() < off + width)
        b.resize(off + width);
    for (std::size_t i = 0; i < width; ++i)
        b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::size_t Align8(std::size_t n) { return (n + 7) & ~std::size_t {7}; }

inline void PutName(Bytes& b, std::size_t off, const std::u16string& name)
{
    for (std::size_t i = 0; i < name.size(); ++i)
        Put(b, off + 2 * i, name[i], 2);
}

inline Bytes ResidentAttr(std::uint32_t type, const Bytes& value, const std::u16string& name = u"")
{
    std::size_t nameOff = 0x18;
    std::size_t valueOff = Align8(nameOff + 2 * name.size());
    Bytes a(Align8(valueOff + value.size()), 0);
    Put(a, 0x00, type, 4);
    Put(a, 0x04, a.size(), 4);
    Put(a, 0x09, name.size(), 1);
    Put(a, 0x0A, nameOff, 2);
    Put(a, 0x10, value.size(), 4);
    Put(a, 0x14, valueOff, 2);
    PutName(a, nameOff, name);
    if (!value.empty())
        std::memcpy(a.data() + valueOff, value.data(), value.size());
    return a;
}

inline Bytes NonResidentAttr(std::uint32_t type, std::uint64_t startVcn, std::uint64_t lastVcn,
                             std::uint64_t dataSize, const Bytes& runList, const std::u16string& name = u"")
{
    std::size_t nameOff = 0x40;
    std::size_t runOff = Align8(nameOff + 2 * name.size());
    Bytes a(Align8(runOff + runList.size() + 1), 0);
    Put(a, 0x00, type, 4);
    Put(a, 0x04, a.size(), 4);
    Put(a, 0x08, 1, 1);
    Put(a, 0x09, name.size(), 1);
    Put(a, 0x0A, nameOff, 2);
    Put(a, 0x10, startVcn, 8);
    Put(a, 0x18, lastVcn, 8);
    Put(a, 0x20, runOff, 2);
    Put(a, 0x28, (lastVcn + 1 - startVcn) * 4096, 8);
    Put(a, 0x30, dataSize, 8);
    Put(a, 0x38, dataSize, 8);
    PutName(a, nameOff, name);
    std::memcpy(a.data() + runOff, runList.data(), runList.size());
    return a;
}

// A run list for runs of (length, absolute LCN), with the end byte.
inline Bytes RunList(const std::vector<std::pair<std::uint64_t, std::int64_t>>& runs)
{
    Bytes out;
    std::int64_t previous = 0;
    for (auto [length, lcn] : runs) {
        std::int64_t delta = lcn - previous;
        previous = lcn;
        Bytes len, off;
        for (std::uint64_t v = length; v; v >>= 8)
            len.push_back(static_cast<unsigned char>(v));
        // The fewest bytes that keep the delta's sign.
        for (std::int64_t v = delta;;) {
            off.push_back(static_cast<unsigned char>(v));
            bool done = (v >> 7) == 0 || (v >> 7) == -1;
            v >>= 8;
            if (done)
                break;
        }
        out.push_back(static_cast<unsigned char>(off.size() << 4 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
        out.insert(out.end(), off.begin(), off.end());
    }
    out.push_back(0);
    return out;
}

// One 32-byte $ATTRIBUTE_LIST entry.
inline Bytes AttrListEntry(std::uint32_t type, std::uint64_t startVcn, std::uint64_t record)
{
    Bytes e(32, 0);
    Put(e, 0x00, type, 4);
    Put(e, 0x04, 32, 2);
    Put(e, 0x07, 0x1A, 1);
    Put(e, 0x08, startVcn, 8);
    Put(e, 0x10, record, 8);
    return e;
}

// A FILE_NAME structure.
inline Bytes FileNameValue(const std::u16string& name, std::uint8_t nameSpace = 1,
                           std::uint32_t flags = 0, std::uint64_t parent = 5)
{
    Bytes v(0x42 + 2 * name.size(), 0);
    Put(v, 0x00, parent, 8);
    Put(v, 0x38, flags, 4);
    Put(v, 0x40, name.size(), 1);
    Put(v, 0x41, nameSpace, 1);
    PutName(v, 0x42, name);
    return v;
}

// Writes `usn` into the last two bytes of every sector, saving what was there in the array
// at `arrayOffset` (its offset is stored at 0x04).
inline void ProtectSectors(Bytes& b, std::size_t arrayOffset, std::size_t sectorSize, std::uint16_t usn)
{
    std::size_t sectors = b.size() / sectorSize;
    Put(b, 0x04, arrayOffset, 2);
    Put(b, 0x06, sectors + 1, 2);
    Put(b, arrayOffset, usn, 2);
    for (std::size_t i = 0; i < sectors; ++i) {
        std::size_t tail = (i + 1) * sectorSize - 2;
        Put(b, arrayOffset + 2 + 2 * i, ByteView(b.data(), b.size()).u16(tail), 2);
        Put(b, tail, usn, 2);
    }
}

// A FILE record of `size` bytes holding `attrs` in order, fixups applied.
inline Bytes FileRecord(std::size_t size, std::uint16_t flags, const std::vector<Bytes>& attrs,
                        std::size_t sectorSize = 512)
{
    Bytes r(size, 0);
    std::memcpy(r.data(), "FILE", 4);
    std::size_t pos = 0x38;
    Put(r, 0x14, pos, 2);
    Put(r, 0x16, flags, 2);
    for (const Bytes& a : attrs) {
        std::memcpy(r.data() + pos, a.data(), a.size());
        pos += a.size();
    }
    Put(r, pos, 0xFFFFFFFF, 4);
    Put(r, 0x18, pos + 8, 4);
    Put(r, 0x1C, size, 4);
    ProtectSectors(r, 0x30, sectorSize, 0x0001);
    return r;
}

// An index entry naming `record` with the FILE_NAME key `key` (none when empty).
inline Bytes IndexEntry(std::uint64_t record, const Bytes& key, std::uint8_t flags)
{
    Bytes e(Align8(0x10 + key.size()), 0);
    Put(e, 0x00, record, 8);
    Put(e, 0x08, e.size(), 2);
    Put(e, 0x0A, key.size(), 2);
    Put(e, 0x0C, flags, 1);
    if (!key.empty())
        std::memcpy(e.data() + 0x10, key.data(), key.size());
    return e;
}

// The value of an $INDEX_ROOT over file names holding `entries`.
inline Bytes IndexRootValue(const std::vector<Bytes>& entries, std::uint8_t flags = 0)
{
    Bytes v(0x20, 0);
    Put(v, 0x00, 0x30, 4);
    Put(v, 0x08, 4096, 4);
    Put(v, 0x10, 0x10, 4);
    for (const Bytes& e : entries)
        v.insert(v.end(), e.begin(), e.end());
    Put(v, 0x14, v.size() - 0x10, 4);
    Put(v, 0x18, v.size() - 0x10, 4);
    Put(v, 0x1C, flags, 1);
    return v;
}

// An INDX block of `size` bytes holding `entries`, fixups applied.
inline Bytes IndexBlock(std::size_t size, const std::vector<Bytes>& entries, std::size_t sectorSize = 512)
{
    Bytes b(size, 0);
    std::memcpy(b.data(), "INDX", 4);
    std::size_t first = 0x40;  // from 0x18: leaves room for the update sequence array at 0x28
    std::size_t pos = 0x18 + first;
    Put(b, 0x18, first, 4);
    for (const Bytes& e : entries) {
        std::memcpy(b.data() + pos, e.data(), e.size());
        pos += e.size();
    }
    Put(b, 0x1C, pos - 0x18, 4);
    Put(b, 0x20, size - 0x18, 4);
    ProtectSectors(b, 0x28, sectorSize, 0x0007);
    return b;
}

// An in-memory volume: boot sector plus whatever the test puts at cluster or byte offsets.
struct Image {
    Bytes bytes;
    std::uint32_t clusterSize;

    Image(std::size_t size, std::uint32_t cluster, std::uint64_t mftCluster, std::int8_t recordByte = -10,
          std::int8_t indexByte = -12)
        : bytes(size, 0), clusterSize(cluster)
    {
        std::memcpy(bytes.data() + 3, "NTFS    ", 8);
        Put(bytes, 0x0B, 512, 2);
        Put(bytes, 0x0D, cluster / 512, 1);
        Put(bytes, 0x28, size / 512 - 1, 8);
        Put(bytes, 0x30, mftCluster, 8);
        Put(bytes, 0x40, static_cast<std::uint8_t>(recordByte), 1);
        Put(bytes, 0x44, static_cast<std::uint8_t>(indexByte), 1);
        Put(bytes, 0x1FE, 0xAA55, 2);
    }
    void At(std::size_t offset, const Bytes& b)
    {
        if (bytes.size() < offset + b.size())
            bytes.resize(offset + b.size());
        std::memcpy(bytes.data() + offset, b.data(), b.size());
    }
    void AtCluster(std::uint64_t lcn, const Bytes& b) { At(lcn * clusterSize, b); }
};

// A $VOLUME_INFORMATION value of version major.minor.
inline Bytes VolumeInfoValue(std::uint8_t major, std::uint8_t minor)
{
    Bytes v(12, 0);
    v[8] = major;
    v[9] = minor;
    return v;
}

}  // namespace ntfs_test
