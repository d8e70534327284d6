// Damaged file records on a real volume made by mkntfs and filled through ntfs-3g: each kind of
// damage that once came out as something else (an empty folder, a file of 0 bytes, the bytes of
// another attribute, other clusters) is refused with the text that names the file, the volume
// left byte for byte as it was; damage to what the conversion does not take from the record
// converts every file as ntfs-3g reads it. The records are found and damaged with the tests' own
// parser (support/ntfs_map.h), not the converter's reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/conversion_support.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"
#include "support/ntfs_map.h"
#include "support/tree_views.h"

namespace {

bool CanRun() { return CanMakeNtfsImages() && CanJudgeFat() && HasProgram("sha256sum") && HasProgram("timeout"); }

std::string Damaged(const std::string& what)
{
    return "The NTFS volume is damaged: " + what +
           ".\nQuorvex has stopped converting and changed nothing. Please check the volume in Windows with "
           "\"chkdsk /f\" and try again.";
}

// Writes bytes into one copy of the image, through the update sequence of the file records
// (the last two bytes of each sector live in the record's array), into $MFTMirr too for the
// records it mirrors.
class Editor {
public:
    Editor(std::string& bytes_, const ntfsmap::NtfsMap& map_) : bytes(bytes_), map(map_) {}

    void Field(const ntfsmap::Record& r, std::size_t offset, std::size_t width, std::uint64_t value)
    {
        std::vector<std::uint64_t> copies {r.at};
        if (r.number < 4 && map.mirrorAt)
            copies.push_back(map.mirrorAt + r.number * map.recordSize);
        for (std::uint64_t at : copies) {
            const std::size_t usa = ntfsmap::Le(bytes, at + 4, 2);
            for (std::size_t i = 0; i < width; ++i) {
                std::size_t o = offset + i;
                std::uint64_t where = at + o;
                if (o % map.sectorSize >= map.sectorSize - 2)
                    where = at + usa + 2 + 2 * (o / map.sectorSize) + (o % map.sectorSize - (map.sectorSize - 2));
                bytes[where] = static_cast<char>((value >> (8 * i)) & 0xFF);
            }
        }
    }
    // Bytes outside the file records, as they are.
    void Raw(std::uint64_t at, const std::string& what) { bytes.replace(at, what.size(), what); }
    // The field as the fixed-up record holds it.
    std::uint64_t Old(const ntfsmap::Record& r, std::size_t offset, std::size_t width) const
    {
        return ntfsmap::Le(r.fixed, offset, width);
    }

private:
    std::string& bytes;
    const ntfsmap::NtfsMap& map;
};

// The first $FILE_NAME of the record outside the DOS namespace whose name is `name`.
const ntfsmap::Attribute* FileName(const ntfsmap::Record& r, const std::string& name)
{
    for (const ntfsmap::Attribute& a : r.attributes)
        if (a.type == 0x30 && !a.nonResident && ntfsmap::Le(r.fixed, a.valueOffset + 0x41, 1) != 2 &&
            ntfsmap::Utf16At(r.fixed, a.valueOffset + 0x42, ntfsmap::Le(r.fixed, a.valueOffset + 0x40, 1)) == name)
            return &a;
    return nullptr;
}

struct Case {
    const char* what;
    const char* path;  // the file damaged
    // Damages it; false when the volume lacks what the damage needs.
    std::function<bool(Editor&, const ntfsmap::Record&)> damage;
    // What the refusal says, given the record number; empty: converts as ntfs-3g reads it.
    std::function<std::string(std::uint64_t)> refusal;
    // ntfs-3g lists the file but cannot read it (an I/O error): damage by an outside judge.
    bool unreadable = false;
};

class DamagedRecord : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!CanRun())
            return;
        base = std::make_unique<NtfsImage>(40, 4096, "RECORDS");
        made = base->Made() && base->Mount() && base->Fill(R"(
            set -e
            printf 'hello\n' > hello.txt
            head -c 600 /dev/urandom > resident.bin
            head -c 300000 /dev/urandom > medium.bin
            mkdir folder links
            head -c 5000 /dev/urandom > folder/inner.txt
            head -c 20000 /dev/urandom > links/original.bin
            ln links/original.bin links/second.bin
        )") && base->Unmount() && map.Read(ReadWholeFile(base->image));
        if (made)
            undamaged = treeview::NtfsView(base->image);
    }
    static void TearDownTestSuite() { base.reset(); }

    void SetUp() override
    {
        if (!CanRun())
            GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools, mtools and coreutils";
        ASSERT_TRUE(made);
        ASSERT_TRUE(undamaged.read && undamaged.files.size() == 6) << undamaged.error;
    }

    static bool MarkDirty(Editor& e);
    static bool WindowsJournal(Editor& e);

    static inline std::unique_ptr<NtfsImage> base;
    static inline ntfsmap::NtfsMap map;
    static inline TreeView undamaged;
    static inline bool made = false;
};

// The dirty flag of $VOLUME_INFORMATION, in record 3 and its copy in $MFTMirr.
bool DamagedRecord::MarkDirty(Editor& e)
{
    const ntfsmap::Record& volume = map.records.at(3);
    const ntfsmap::Attribute* info = volume.Find(0x70);
    if (!info)
        return false;
    e.Field(volume, info->valueOffset + 0x0A, 2, e.Old(volume, info->valueOffset + 0x0A, 2) | 0x0001);
    return true;
}

// A restart page as Windows leaves $LogFile when it closes the volume: no client in use.
bool DamagedRecord::WindowsJournal(Editor& e)
{
    const ntfsmap::Attribute* log = map.records.at(2).Find(0x80);
    if (!log || !log->nonResident || log->runs.empty())
        return false;
    std::string page(512, '\0');
    auto put = [&](std::size_t at, std::uint32_t v, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            page[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    page.replace(0, 4, "RSTR");
    put(0x10, 0x1000, 4);       // system page size
    put(0x14, 0x1000, 4);       // log page size
    put(0x18, 0x30, 2);         // restart area
    put(0x30 + 0x08, 1, 2);     // log clients
    put(0x30 + 0x0A, 0xFFFF, 2);
    put(0x30 + 0x0C, 0xFFFF, 2);  // no client in use
    e.Raw(log->runs.front().lcn * map.clusterSize, page);
    return true;
}

// Every kind of damage refuses with its own text, or converts whole.
TEST_F(DamagedRecord, IsRefusedNamingTheFileOrConvertedWhole)
{
    auto recordText = [](const char* path) {
        return [path](std::uint64_t n) { return "the file record " + std::to_string(n) + " of '" + path + "'"; };
    };
    auto refusal = [&](const char* path, const std::string& tail) {
        return [=](std::uint64_t n) { return Damaged(recordText(path)(n) + tail); };
    };
    auto data = [](const ntfsmap::Record& r) { return r.Find(0x80); };
    auto valueOffset = [&](std::uint64_t offset) {
        return [=](Editor& e, const ntfsmap::Record& r) {
            const ntfsmap::Attribute* a = data(r);
            if (!a || a->nonResident)
                return false;
            e.Field(r, a->offset + 0x14, 2, offset);
            return true;
        };
    };
    auto recordFlags = [](std::uint16_t flags) {
        return [=](Editor& e, const ntfsmap::Record& r) {
            e.Field(r, 0x16, 2, flags);
            return true;
        };
    };
    const std::string outside = " cannot be parsed: the value of one of its attributes lies outside the attribute";
    const std::string asFile = " is a folder, but its folder's index lists it as a file";
    const std::string otherName = " does not hold the name its folder lists it under";
    const Case cases[] = {
        {"record flags 0x3 on a file", "/hello.txt", recordFlags(0x3), refusal("/hello.txt", asFile), true},
        {"record flags 0xFFFF on a file", "/medium.bin", recordFlags(0xFFFF), refusal("/medium.bin", asFile), true},
        {"record flags 0x1 on a folder", "/folder", recordFlags(0x1),
         refusal("/folder", " is a file, but its folder's index lists it as a folder"), true},
        {"resident $DATA value offset 0x20", "/hello.txt", valueOffset(0x20), refusal("/hello.txt", outside), true},
        {"resident $DATA value offset 0x28", "/resident.bin", valueOffset(0x28), refusal("/resident.bin", outside), true},
        {"resident $DATA value offset 0x80", "/hello.txt", valueOffset(0x80), refusal("/hello.txt", outside), true},
        {"resident $DATA value offset 0xFFFF", "/resident.bin", valueOffset(0xFFFF), refusal("/resident.bin", outside), true},
        {"$STANDARD_INFORMATION typed as $DATA", "/resident.bin",
         [](Editor& e, const ntfsmap::Record& r) {
             const ntfsmap::Attribute* a = r.Find(0x10);
             if (!a)
                 return false;
             e.Field(r, a->offset, 4, 0x80);
             return true;
         },
         refusal("/resident.bin", " cannot be parsed: it holds two unnamed data streams"), true},
        {"run list without its end byte", "/medium.bin",
         [&](Editor& e, const ntfsmap::Record& r) {
             const ntfsmap::Attribute* a = data(r);
             if (!a || !a->nonResident)
                 return false;
             // The zero byte after the last run becomes a run of one cluster further on: the
             // list now runs into the attribute's padding.
             std::size_t end = a->runsOffset;
             while (end < a->offset + a->length && r.fixed[end] != 0) {
                 unsigned head = static_cast<unsigned char>(r.fixed[end]);
                 end += 1 + (head & 0x0F) + (head >> 4);
             }
             if (end + 3 > a->offset + a->length)
                 return false;
             e.Field(r, end, 1, 0x11);
             e.Field(r, end + 1, 2, 0x0101);
             return true;
         },
         refusal("/medium.bin", " holds a run list of its data that cannot be read to its end"), true},
        {"$FILE_NAME in namespace 4", "/folder/inner.txt",
         [](Editor& e, const ntfsmap::Record& r) {
             const ntfsmap::Attribute* a = FileName(r, "inner.txt");
             if (!a)
                 return false;
             e.Field(r, a->valueOffset + 0x41, 1, 4);
             return true;
         },
         refusal("/folder/inner.txt", " holds a name in namespace 4, which NTFS does not have")},
        {"compression unit without the compressed flag", "/medium.bin",
         [&](Editor& e, const ntfsmap::Record& r) {
             const ntfsmap::Attribute* a = data(r);
             if (!a || !a->nonResident)
                 return false;
             e.Field(r, a->offset + 0x22, 2, 4);
             return true;
         },
         refusal("/medium.bin", " says its data is stored in compression units but not that it is compressed")},
        {"the record's name differs from its folder's key", "/folder/inner.txt",
         [](Editor& e, const ntfsmap::Record& r) {
             const ntfsmap::Attribute* a = FileName(r, "inner.txt");
             if (!a)
                 return false;
             e.Field(r, a->valueOffset + 0x42, 2, 'I');
             return true;
         },
         refusal("/folder/inner.txt", otherName)},
        {"the record's parent differs from its folder's key", "/folder/inner.txt",
         [](Editor& e, const ntfsmap::Record& r) {
             const ntfsmap::Attribute* a = FileName(r, "inner.txt");
             if (!a)
                 return false;
             e.Field(r, a->valueOffset + 6, 2, e.Old(r, a->valueOffset + 6, 2) + 1);  // the parent's sequence
             return true;
         },
         refusal("/folder/inner.txt", otherName)},
        {"one hard link's name differs from its key", "/links/second.bin",
         [](Editor& e, const ntfsmap::Record& r) {
             const ntfsmap::Attribute* a = FileName(r, "second.bin");
             if (!a)
                 return false;
             e.Field(r, a->valueOffset + 0x42, 2, 'S');
             return true;
         },
         refusal("/links/second.bin", otherName)},
        // The key keeps its own times and sizes (Windows updates them lazily): the record's
        // differing is no damage, and the FAT entry takes the key's.
        {"the record's name has other times and sizes than its key", "/folder/inner.txt",
         [](Editor& e, const ntfsmap::Record& r) {
             const ntfsmap::Attribute* a = FileName(r, "inner.txt");
             if (!a)
                 return false;
             e.Field(r, a->valueOffset + 0x10, 8, e.Old(r, a->valueOffset + 0x10, 8) + 12345678);
             e.Field(r, a->valueOffset + 0x30, 8, 1);
             return true;
         },
         {}},
        // Windows marked it (its own journal, closed cleanly, is beside the mark): it found
        // something to check.
        {"$Volume marked dirty (record 3 and $MFTMirr) by Windows", "",
         [&](Editor& e, const ntfsmap::Record&) { return MarkDirty(e) && WindowsJournal(e); },
         [](std::uint64_t) {
             return std::string("Windows did not close this NTFS volume cleanly: it is marked to be checked before it "
                                "is used again.\nQuorvex has stopped converting and changed nothing. Please check the "
                                "volume in Windows with \"chkdsk /f\" and try again.");
         }},
        // ntfsresize leaves this: the mark beside the journal it emptied, on a consistent volume.
        {"$Volume marked dirty beside an emptied journal", "", [&](Editor& e, const ntfsmap::Record&) { return MarkDirty(e); },
         {}},
    };
    const std::string original = ReadWholeFile(base->image);
    const std::string image = base->dir + "/damaged.img";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const ntfsmap::Record* r = map.ByPath(*c.path ? c.path : "/hello.txt");
        ASSERT_NE(r, nullptr) << c.path;
        std::string bytes = original;
        Editor editor(bytes, map);
        ASSERT_TRUE(c.damage(editor, *r)) << "no target on this volume";
        {
            std::ofstream out(image, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // Read before the conversion: what every file must be on FAT32 if it converts.
        const TreeView ntfs = treeview::NtfsView(image);
        if (c.unreadable) {
            EXPECT_EQ(ntfs.unreadable.count(c.path), 1u) << "ntfs-3g reads it: no damage to refuse";
        }
        RecordingProgress progress;
        auto failure = ConvertImage(image, progress);
        if (c.refusal) {
            ASSERT_TRUE(failure) << "converted although damaged";
            EXPECT_EQ(failure->cause, FailureCause::kRefused);
            EXPECT_EQ(failure->message, c.refusal(r->number));
            EXPECT_TRUE(ReadWholeFile(image) == bytes) << "the refused volume was changed";
        } else {
            ASSERT_FALSE(failure) << failure->message;
            ASSERT_TRUE(ntfs.read) << ntfs.error;
            EXPECT_EQ(FsckProblems(image), "");
            TreeView fat = treeview::FatView(image);
            EXPECT_EQ(fat.dirs, ntfs.dirs);
            EXPECT_EQ(fat.files, ntfs.files) << "not every file as ntfs-3g reads it";
            EXPECT_EQ(ntfs.files, undamaged.files);
        }
        std::printf("[damaged record] %s: %s (%lld ms)\n", c.what, failure ? "refused" : "converted",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
    }
    std::filesystem::remove(image);
}

}  // namespace
