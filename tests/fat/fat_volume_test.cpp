// The FAT reader against volumes mkfs.fat and mtools made: the tree it reads holds every file
// mtools copied, with its name, size, attributes and bytes (read through the runs it found);
// and damage that fsck.fat would fault, made in one place of a copy, is refused with a reason.
#include <gtest/gtest.h>

#include <map>

#include "core/failure.h"
#include "fat/entry_names.h"
#include "fat/fat_volume.h"
#include "platform/le.h"
#include "platform/text.h"
#include "support/fat_image.h"
#include "device/volume_device.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Loads the whole file into memory, so a test can damage a copy of the bytes and leave the image
// on disk alone. file_size throws if the file is missing, which fails the test.
std::vector<unsigned char> Bytes(const std::string& path)
{
    std::vector<unsigned char> bytes(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The file's bytes as its runs place them.
std::string DataOf(const FatVolume& volume, const FatEntry& entry, const std::string& image)
{
    std::ifstream in(image, std::ios::binary);
    std::string data;
    for (std::uint32_t r = 0; r < entry.runCount; ++r) {
        const FatRun& run = volume.runs[entry.firstRun + r];
        // Whole clusters are read, the last one included. The count becomes a size_t before the
        // product, so a long run of large clusters is not multiplied in a narrower type.
        std::string piece(std::size_t {run.count} * volume.ClusterBytes(), '\0');
        // The image is the bare volume with no partition table before it, so a volume sector times
        // 512 is directly an offset in the file.
        in.seekg(static_cast<std::streamoff>(volume.geometry.ClusterSector(run.first) * 512));
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        data += piece;
    }
    // Cuts off the slack after the end of the file: 3000 bytes in 2048-byte clusters are read as
    // 4096, and the last 1096 go. An entry without runs and of size 0 gives an empty string.
    data.resize(entry.size);
    return data;
}

TEST(FatVolume, ReadsEveryFileMtoolsWrote)
{
    // The volume size must suit the FAT type. Taken as KiB, 300 * 1024 over 4 KiB clusters is
    // about 76,800 clusters, above the 65,525 from which a volume counts as FAT32.
    const FatLayout layouts[] = {
        {"FAT12, 512-byte clusters", 12, 1, 2048, true, 0, "SMALL"},
        {"FAT12, 64 KiB clusters, misaligned, odd reserved", 12, 128, 64 * 1024, false, 3, ""},
        {"FAT16, 2 KiB clusters", 16, 4, 20480, true, 0, "MEDIUM"},
        {"FAT16, 8 KiB clusters, misaligned", 16, 16, 48 * 1024, false, 5, ""},
        {"FAT32, 4 KiB clusters", 32, 8, 300 * 1024, true, 0, "Big Label"},
        {"FAT32, 1 KiB clusters, odd reserved", 32, 2, 70 * 1024, false, 33, ""},
    };
    TempDir dir("qvx-fatread");
    for (const FatLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::string image = dir.path + "/fat.img";
        ASSERT_TRUE(MakeFatVolume(image, layout));
        const fs::path source = fs::path(dir.path) / "source";
        const std::vector<SampleFile> files = WriteSampleTree(image, source, 512u * static_cast<std::uint32_t>(layout.sectorsPerCluster));
        ASSERT_FALSE(files.empty());
        CVolumeDevice device(image);
        ASSERT_TRUE(device.Open());
        // A refusal is thrown as an exception, and nothing catches it here, so a sound volume that
        // is refused fails the test.
        const FatVolume volume = ReadFatVolume(device);

        // The map points into volume.entries, so volume must stay alive and unchanged while it is
        // used. Entry 0 is the root and is skipped. Two entries with one path would collapse into
        // one here, but the count against mdir below uses the entries themselves.
        std::map<std::string, const FatEntry*> byPath;
        for (std::uint32_t i = 1; i < volume.entries.size(); ++i)
            byPath[volume.PathOf(i)] = &volume.entries[i];
        for (const SampleFile& f : files) {
            const auto found = byPath.find("/" + f.path);
            ASSERT_NE(found, byPath.end()) << f.path;
            const FatEntry& e = *found->second;
            EXPECT_EQ(e.size, f.size) << f.path;
            EXPECT_EQ(DataOf(volume, e, image), ReadWholeFile(source / f.path)) << f.path;
            // Builds the low three attribute bits from mtools' letters: "rh" gives 0x01 | 0x02 =
            // 0x03. The mask 0x07 below leaves out the archive and directory bits, which the
            // letters tested here do not cover.
            const std::uint8_t expected = (f.attributes.find('r') != std::string::npos ? 0x01 : 0) |
                                          (f.attributes.find('h') != std::string::npos ? 0x02 : 0) |
                                          (f.attributes.find('s') != std::string::npos ? 0x04 : 0);
            EXPECT_EQ(e.attributes & 0x07, expected) << f.path;
        }
        // Must stop the test if the folder is missing: operator[] on the next line would insert a
        // null pointer and then follow it.
        ASSERT_NE(byPath.find("/emptydir"), byPath.end());
        EXPECT_TRUE(byPath["/emptydir"]->IsDirectory());
        EXPECT_GT(byPath["/fragmented.bin"]->runCount, 1u) << "the sample must be fragmented";
        // Every file and folder mtools made, and nothing else.
        EXPECT_EQ(RunCommand(Mtools(image, "mdir -/ -b -a") + "::/ | wc -l").output,
                  std::to_string(volume.entries.size() - 1) + "\n");
        std::string label;
        if (volume.label)
            label.assign(volume.label->begin(), volume.label->end());
        // Compares just as many characters as the layout's label has, so padding after it does not
        // matter. With an empty label both sides are empty, whatever label was read.
        EXPECT_EQ(label.substr(0, std::string(layout.label).size()), layout.label);
    }
}

// Finds the short entry of `name83` (11 bytes) anywhere in the image; its offset, or 0.
std::size_t EntryOffset(const std::vector<unsigned char>& image, const std::string& name83)
{
    // Directory entries are 32 bytes long and aligned to 32. The search starts after the boot
    // sector, which leaves 0 free to mean "not found". Attribute 0x0F marks a piece of a long
    // name, which is passed over. The first match wins.
    for (std::size_t at = 512; at + 32 <= image.size(); at += 32)
        if (std::equal(name83.begin(), name83.end(), image.begin() + static_cast<std::ptrdiff_t>(at)) && image[at + 11] != 0x0F)
            return at;
    return 0;
}

// One way to spoil the volume. apply is a plain function pointer, so the lambdas in the table can
// capture nothing and must work from the image and the undamaged geometry alone.
struct Damage {
    const char* name;
    void (*apply)(std::vector<unsigned char>& image, const BootGeometry& g);
    const char* reason;  // part of the refusal
};

// Writes the entry into each FAT copy; otherwise the copies would differ and the reader could
// refuse for that instead of the damage under test. With 1 reserved sector and FATs of 20 sectors,
// entry 5 of the second copy is at (1 + 20) * 512 + 10 = 10762.
void SetEntry16(std::vector<unsigned char>& image, const BootGeometry& g, std::uint32_t n, std::uint16_t value)
{
    for (std::uint32_t copy = 0; copy < g.fatCount; ++copy) {
        ByteWriter w(image.data(), image.size());
        w.u16((g.reservedSectors + copy * g.fatSize) * 512 + n * 2, value);
    }
}

// Reads the 16-bit first cluster from the short entry, which is the whole number on FAT16. The
// name must exist: with an offset of 0 this would return bytes of the boot sector.
std::uint16_t FirstCluster(const std::vector<unsigned char>& image, const std::string& name83)
{
    return ByteView(image.data(), image.size()).u16(EntryOffset(image, name83) + 0x1A);
}

TEST(FatVolume, RefusesWhatFsckWouldFault)
{
    // The numbers rest on 2048-byte clusters: BIG.BIN's 8000 bytes take four and SMALL.BIN's 3000
    // take two. So a size of 9000 needs a fifth cluster the chain lacks, while a size of 100 needs
    // one and leaves three too many.
    const Damage damages[] = {
        {"the FAT copies differ", [](auto& img, const BootGeometry& g) { img[(g.reservedSectors + g.fatSize) * 512 + 40] ^= 1; },
         "FAT copies of the volume differ"},
        {"the dirty flag", [](auto& img, const BootGeometry&) { img[0x25] |= 1; }, "not cleanly unmounted"},
        {"the FAT's clean bit cleared", [](auto& img, const BootGeometry& g) { SetEntry16(img, g, 1, 0x7FFF); },
         "not cleanly unmounted"},
        {"a size longer than the chain",
         [](auto& img, const BootGeometry&) { ByteWriter(img.data(), img.size()).u32(EntryOffset(img, "BIG     BIN") + 0x1C, 9000); },
         "shorter than its size"},
        {"a size shorter than the chain",
         [](auto& img, const BootGeometry&) { ByteWriter(img.data(), img.size()).u32(EntryOffset(img, "BIG     BIN") + 0x1C, 100); },
         "longer than its size"},
        {"two chains share a cluster",
         [](auto& img, const BootGeometry& g) {
             const std::uint16_t other = FirstCluster(img, "SMALL   BIN");
             // BIG.BIN's other three clusters now belong to no chain, so the reader has to report
             // the sharing rather than the lost clusters.
             SetEntry16(img, g, FirstCluster(img, "BIG     BIN"), other);
             // The size is set to match the new chain, 3 * 2048, so that a wrong length cannot be
             // the reason for the refusal.
             ByteWriter(img.data(), img.size()).u32(EntryOffset(img, "BIG     BIN") + 0x1C, 6144);  // three clusters: its own and SMALL.BIN's two
         },
         "with another chain, or loops"},
        {"a loop",
         [](auto& img, const BootGeometry& g) {
             // The third cluster leads back to the first. Adding 2 finds it because the file was
             // copied to a fresh volume and lies in consecutive clusters.
             const std::uint16_t first = FirstCluster(img, "BIG     BIN");
             SetEntry16(img, g, first + 2u, first);
         },
         "with another chain, or loops"},
        {"a chain into a free cluster",
         [](auto& img, const BootGeometry& g) { SetEntry16(img, g, FirstCluster(img, "BIG     BIN") + 1u, 0x0FF0); },
         "free cluster"},
        {"a chain into a bad cluster",
         [](auto& img, const BootGeometry& g) { SetEntry16(img, g, FirstCluster(img, "BIG     BIN") + 3u, 0xFFF7); },
         "runs into a bad cluster"},
        {"lost clusters", [](auto& img, const BootGeometry& g) { SetEntry16(img, g, 0x0FF0, 0xFFFF); }, "lost clusters"},
        {"a long name of another short entry",
         [](auto& img, const BootGeometry&) {
             // Both pieces agree with each other, not with their short entry.
             img[EntryOffset(img, "LONGFI~1TXT") - 32 + 13] ^= 0x5A;
             // The 18 characters of the long name take two pieces of 13, stored just before the
             // short entry, with the checksum at byte 13 of each. The next case changes a
             // character instead; the checksum covers the short name, so it still matches there.
             img[EntryOffset(img, "LONGFI~1TXT") - 64 + 13] ^= 0x5A;
         },
         "checksum"},
        {"a name NTFS cannot hold",
         [](auto& img, const BootGeometry&) { img[EntryOffset(img, "LONGFI~1TXT") - 32 + 1] = ':'; }, "NTFS cannot hold"},
        {"two names equal but for case",
         [](auto& img, const BootGeometry&) {
             // The offset is taken before the rename, since afterwards no entry called SMALL.BIN
             // is left to find.
             const std::size_t at = EntryOffset(img, "SMALL   BIN");
             std::memcpy(&img[at], "BIG     BIN", 11);
             // 0x08 lowers the base name and 0x10 the extension.
             img[at + 12] = 0x18;  // shown in lower case: "big.bin" beside "BIG.BIN"
         },
         "when case is ignored"},
    };
    TempDir dir("qvx-fatdamage");
    const std::string image = dir.path + "/fat.img";
    // About 5,100 clusters, so cluster 0x0FF0 (4080), used by two of the cases, exists and is
    // still free after three small files.
    ASSERT_TRUE(MakeFatVolume(image, {"FAT16", 16, 4, 10240, true, 0, "DAMAGE"}));
    // Each temporary stream closes at the end of its statement, so the bytes are on disk before
    // mcopy reads them.
    std::ofstream(dir.path + "/BIG.BIN", std::ios::binary) << SampleBytes(8000, 1);
    std::ofstream(dir.path + "/SMALL.BIN", std::ios::binary) << SampleBytes(3000, 2);
    std::ofstream(dir.path + "/Long file name.txt", std::ios::binary) << SampleBytes(10, 3);
    ASSERT_EQ(RunCommand(Mtools(image, "mcopy") + dir.path + "/BIG.BIN " + dir.path + "/SMALL.BIN " +
                         ShellQuote(dir.path + "/Long file name.txt") + " ::/")
                  .status,
              0);
    const std::vector<unsigned char> whole = Bytes(image);
    CMemoryDevice undamaged(whole);
    // Reading the undamaged image first shows that it is accepted, so a later refusal comes from
    // the damage. It also gives the geometry without relying on a spoiled copy.
    const BootGeometry g = ReadFatVolume(undamaged).geometry;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<unsigned char> copy = whole;
        ASSERT_NE(EntryOffset(copy, "BIG     BIN"), 0u);
        d.apply(copy, g);
        // A damage that changed no byte would test nothing.
        ASSERT_NE(copy, whole);
        CMemoryDevice device(copy);
        try {
            ReadFatVolume(device);
            // Not fatal, so the remaining damages are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const SimpleException& e) {
            EXPECT_NE(e.message.find(d.reason), std::string::npos) << e.message;
        }
    }
}

// A sector the reader needs that cannot be read stops it with the device's words.
TEST(FatVolume, AnUnreadableSectorStopsTheRead)
{
    TempDir dir("qvx-fatunread");
    const std::string image = dir.path + "/fat.img";
    ASSERT_TRUE(MakeFatVolume(image, {"FAT32", 32, 1, 40 * 1024, true, 0, ""}));
    const std::vector<unsigned char> bytes = Bytes(image);
    CMemoryDevice probe(bytes);
    // The same bytes must read without error before a failing sector is added.
    const BootGeometry g = ReadFatVolume(probe).geometry;
    // The boot sector, the first FAT, the second FAT and the root folder.
    for (std::uint64_t sector : {std::uint64_t {0}, std::uint64_t {g.reservedSectors},
                                 std::uint64_t {g.reservedSectors} + g.fatSize, g.ClusterSector(g.rootCluster)}) {
        // A fresh device for each pass, so exactly one sector fails at a time.
        CMemoryDevice device(bytes);
        device.failing.insert(sector);
        try {
            ReadFatVolume(device);
            ADD_FAILURE() << "read past an unreadable sector " << sector;
        } catch (const SimpleException& e) {
            EXPECT_NE(e.message.find("Reading sector " + std::to_string(sector)), std::string::npos) << e.message;
        }
    }
}

TEST(FatVolume, NamesNtfsCannotHold)
{
    // held is true when no problem is reported. The 256 letters are one more than the 255 NTFS
    // allows, and the tab stands for the control characters.
    const struct {
        std::u16string name;
        bool held;
    } cases[] = {
        {u"photo.jpg", true}, {u"a:b", false}, {u"what?", false}, {u"tab\tname", false},
        {u"..", false},       {u"", false},    {u"caf\u00e9 \u2013 x", true}, {std::u16string(256, u'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NtfsNameProblem(c.name).empty(), c.held) << Utf16ToUtf8(c.name);
    // Folding goes to upper case and reaches beyond ASCII: U+00E9 becomes U+00C9.
    EXPECT_EQ(FoldCase(u"Caf\u00e9.txt"), u"CAF\u00c9.TXT");
}

}  // namespace
