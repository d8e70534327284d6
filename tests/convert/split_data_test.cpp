// A file whose $DATA is split over its base record and an extension record, with the piece at
// VCN 0 moved into the extension record by hand (ntfs-3g reads such a file, but does not
// write one): the conversion must keep every byte.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "support/conversion_support.h"
#include "support/layout_probe.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::uint64_t Le(const Bytes& b, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | b.at(at + i);
    return v;
}

void PutLe(Bytes& b, std::size_t at, std::uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

// The clusters of $MFT's data, in order, as istat lists them.
std::vector<std::uint64_t> MftClusters(const std::string& image)
{
    std::string text = RunCommand("istat " + ShellQuote(image) + " 0").output;
    std::vector<std::uint64_t> clusters;
    std::size_t at = text.find("Type: $DATA (128-");
    if (at == std::string::npos)
        return clusters;
    std::istringstream lines(text.substr(text.find('\n', at) + 1));
    for (std::string line; std::getline(lines, line) && !line.starts_with("Type:");) {
        std::istringstream words(line);
        for (std::uint64_t c; words >> c;)
            clusters.push_back(c);
    }
    return clusters;
}

// One 1024-byte MFT record of a 4096-byte-cluster volume, its update sequence undone on load
// and done again on store.
struct MftRecord {
    std::uint64_t offset = 0;
    Bytes bytes;

    bool Load(const std::string& image, const std::vector<std::uint64_t>& mft, std::uint64_t n)
    {
        if (n / 4 >= mft.size())
            return false;
        offset = mft[n / 4] * 4096 + (n % 4) * 1024;
        std::ifstream in(image, std::ios::binary);
        bytes.resize(1024);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(bytes.data()), 1024);
        if (!in || std::memcmp(bytes.data(), "FILE", 4) != 0)
            return false;
        std::size_t usa = Le(bytes, 0x04, 2);
        for (std::size_t i = 0; i < 2; ++i) {
            if (Le(bytes, (i + 1) * 512 - 2, 2) != Le(bytes, usa, 2))
                return false;
            PutLe(bytes, (i + 1) * 512 - 2, Le(bytes, usa + 2 + 2 * i, 2), 2);
        }
        return true;
    }
    void Store(const std::string& image)
    {
        std::size_t usa = Le(bytes, 0x04, 2);
        std::uint64_t usn = Le(bytes, usa, 2) + 1;
        PutLe(bytes, usa, usn, 2);
        for (std::size_t i = 0; i < 2; ++i) {
            PutLe(bytes, usa + 2 + 2 * i, Le(bytes, (i + 1) * 512 - 2, 2), 2);
            PutLe(bytes, (i + 1) * 512 - 2, usn, 2);
        }
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(reinterpret_cast<const char*>(bytes.data()), 1024);
    }
    // Offset of the first attribute record of `type`, or 0.
    std::size_t Find(std::uint32_t type) const
    {
        for (std::size_t at = Le(bytes, 0x14, 2); at + 8 <= bytes.size();) {
            std::uint32_t t = static_cast<std::uint32_t>(Le(bytes, at, 4));
            std::uint32_t length = static_cast<std::uint32_t>(Le(bytes, at + 4, 4));
            if (t == 0xFFFFFFFF || length == 0)
                return 0;
            if (t == type)
                return at;
            at += length;
        }
        return 0;
    }
    // Puts `attribute` in place of the attribute record at `at`.
    bool Replace(std::size_t at, const Bytes& attribute)
    {
        std::size_t old = Le(bytes, at + 4, 4);
        std::size_t used = Le(bytes, 0x18, 4);
        if (used - old + attribute.size() > bytes.size())
            return false;
        Bytes tail(bytes.begin() + static_cast<std::ptrdiff_t>(at + old), bytes.begin() + static_cast<std::ptrdiff_t>(used));
        std::copy(attribute.begin(), attribute.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(tail.begin(), tail.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + attribute.size()));
        PutLe(bytes, 0x18, used - old + attribute.size(), 4);
        return true;
    }
    Bytes Attribute(std::size_t at) const
    {
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + Le(bytes, at + 4, 4)));
    }
};

// Swaps the two pieces of `base`'s unnamed $DATA between the base record and its one
// extension record, and the attribute list with them: the base record then holds the later
// piece and the extension record the one at VCN 0, with the sizes. Empty when it worked,
// otherwise why not.
std::string MoveFirstDataPieceOut(const std::string& image, std::uint64_t baseNumber)
{
    std::vector<std::uint64_t> mft = MftClusters(image);
    MftRecord base;
    if (!base.Load(image, mft, baseNumber))
        return "base record not loaded";
    // The attribute list's entries: inside the record, or (as ntfs-3g often writes it) in one
    // cluster of its own.
    std::size_t list = base.Find(0x20);
    if (!list)
        return "no attribute list";
    bool resident = Le(base.bytes, list + 8, 1) == 0;
    Bytes clusterBytes(4096);
    std::uint64_t listCluster = 0;
    Bytes* entries = &base.bytes;
    std::size_t value = 0, end = 0;
    if (resident) {
        value = list + Le(base.bytes, list + 0x14, 2);
        end = value + Le(base.bytes, list + 0x10, 4);
    } else {
        std::string number = std::to_string(baseNumber);
        std::string text = RunCommand("istat " + ShellQuote(image) + " " + number).output;
        std::size_t type = text.find("Type: $ATTRIBUTE_LIST");
        if (type == std::string::npos || Le(base.bytes, list + 0x30, 8) > 4096)
            return "attribute list not found";
        listCluster = std::strtoull(text.c_str() + text.find('\n', type) + 1, nullptr, 10);
        std::ifstream in(image, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(listCluster * 4096));
        in.read(reinterpret_cast<char*>(clusterBytes.data()), 4096);
        entries = &clusterBytes;
        end = Le(base.bytes, list + 0x30, 8);
    }
    std::vector<std::size_t> data;
    for (std::size_t at = value; at + 0x1A <= end && Le(*entries, at + 4, 2) != 0; at += Le(*entries, at + 4, 2)) {
        if (Le(*entries, at, 4) == 0x80)
            data.push_back(at);
    }
    if (data.size() != 2 || Le(*entries, data[0] + 6, 1) != 0 || Le(*entries, data[0] + 8, 8) != 0 ||
        Le(*entries, data[0] + 0x10, 6) != baseNumber)
        return "not one unnamed $DATA in two pieces, the first in the base record";
    std::uint64_t extNumber = Le(*entries, data[1] + 0x10, 6);
    MftRecord extension;
    if (!extension.Load(image, mft, extNumber))
        return "extension record not loaded";
    std::size_t first = base.Find(0x80), later = extension.Find(0x80);
    if (!first || !later)
        return "a piece is missing";
    Bytes firstPiece = base.Attribute(first), laterPiece = extension.Attribute(later);
    std::uint64_t firstId = Le(firstPiece, 0x0E, 2), laterId = Le(laterPiece, 0x0E, 2);
    // Each piece takes the instance number of the piece it replaces, unique in its record.
    PutLe(firstPiece, 0x0E, laterId, 2);
    PutLe(laterPiece, 0x0E, firstId, 2);
    if (!base.Replace(first, laterPiece) || !extension.Replace(later, firstPiece))
        return "a piece does not fit";
    // The list stays sorted by VCN; the entries now name the other record.
    std::uint64_t baseRef = baseNumber | Le(base.bytes, 0x10, 2) << 48;
    std::uint64_t extRef = extNumber | Le(extension.bytes, 0x10, 2) << 48;
    // The list lies before $DATA in the base record, so the swap did not move it.
    PutLe(*entries, data[0] + 0x10, extRef, 8);
    PutLe(*entries, data[0] + 0x18, laterId, 2);
    PutLe(*entries, data[1] + 0x10, baseRef, 8);
    PutLe(*entries, data[1] + 0x18, firstId, 2);
    if (!resident) {
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(listCluster * 4096));
        out.write(reinterpret_cast<const char*>(clusterBytes.data()), 4096);
    }
    base.Store(image);
    extension.Store(image);
    return "";
}

TEST(SplitData, FirstPieceInAnExtensionRecordConvertsWhole)
{
    if (!CanProbeNtfsLayouts())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, ntfsinfo, The Sleuth Kit, dosfstools and mtools";
    NtfsImage image(64, 4096, "SPLIT");
    ASSERT_TRUE(image.Made() && image.Mount());
    // With the volume filled up to a reserve of pads and every other pad deleted, a file
    // written afterwards takes hundreds of fragments and its run list spills into an
    // extension record.
    ASSERT_TRUE(image.Fill("avail=$(df --output=avail -B1 . | tail -1);"
                           "head -c $((avail - 1164 * 8192)) /dev/zero > fill;"
                           "for i in $(seq 1 1100); do head -c 8192 /dev/zero > pad_$i || break; done;"
                           "rm -f pad_*[13579];"
                           "for i in $(seq 1 260); do head -c 8192 /dev/urandom >> fragmented.bin; done;"
                           "rm -f fill pad_*; echo small > small.txt; true"));
    auto before = MountedContents(image.mountPoint);
    ASSERT_EQ(before.count("/fragmented.bin"), 1u);
    ASSERT_TRUE(image.Unmount());

    std::uint64_t number = std::stoull(RunCommand("ifind -n fragmented.bin " + ShellQuote(image.image)).output);
    std::string why = MoveFirstDataPieceOut(image.image, number);
    ASSERT_EQ(why, "");
    // ntfs-3g agrees that the piece at VCN 0 now lies outside the base record, and still reads
    // the file as it was.
    auto homes = AttributeHomes(image.image, "/fragmented.bin");
    ASSERT_EQ(homes.count("$DATA"), 2u);
    EXPECT_NE(homes.find("$DATA")->second, number) << "ntfsinfo shows the VCN-0 piece in the base record";
    // Read-only, so ntfs-3g rewrites nothing of the edited records.
    ASSERT_EQ(RunCommand("ntfs-3g -o ro " + ShellQuote(image.image) + " " + ShellQuote(image.mountPoint)).status, 0);
    bool same = MountedContents(image.mountPoint) == before;
    ASSERT_EQ(RunCommand("umount " + ShellQuote(image.mountPoint)).status, 0);
    EXPECT_TRUE(same) << "ntfs-3g reads the edited file differently";

    RecordingProgress progress;
    auto failure = ConvertImage(image.image, progress);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(FsckProblems(image.image), "");
    auto after = FatContents(image.image);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after["/fragmented.bin"] == before["/fragmented.bin"])
        << "fragmented.bin: " << after["/fragmented.bin"].size() << " bytes on FAT, " << before["/fragmented.bin"].size()
        << " on NTFS";
}

}  // namespace
