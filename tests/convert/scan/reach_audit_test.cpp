// The audit after the folder walk, on hand-made volumes: what the walk must have reached, what
// it may leave out ($Extend's tree, a hidden "System Volume Information"), and each way an
// index or a record can fail to account for a file.
#include <gtest/gtest.h>

#include "convert/scan/reach_audit.h"
#include "convert/scan/tree_scan.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "support/memory_device.h"
#include "support/ntfs_builder.h"

using namespace ntfs_test;

namespace {

constexpr std::uint32_t kCluster = 1024;  // one 1024-byte record per cluster
constexpr std::uint64_t kMftLcn = 4;
constexpr std::uint64_t kRecords = 40;  // records 0..39 at clusters 4..43
constexpr std::uint32_t kDir = 0x10000000;
constexpr std::uint32_t kHiddenSystem = 0x06;

enum class Damage {
    None,
    UnlistedFile,        // record 32 in use, named in the root, listed nowhere
    UnlistedButFree,     // the same with its bit clear in the MFT bitmap
    UnlistedHeaderFree,  // the same with its header saying it is free
    UnreadableRecord,    // record 32 marked in use but holding no record
    DosNameOnly,         // record 32 in use with a DOS name alone
    StaleSequence,       // the root's entry for record 24 carries an older sequence number
    WrongParent,         // folder d lists record 28, whose name says it is in another folder
    MissingHardLink,     // the root does not list record 26's second name
    ListsFreeRecord,     // the root lists record 33, which the bitmap marks free
    ListedTwice,         // folder d lists record 26 a second time
    NoMftBitmap,         // the $MFT record has no $BITMAP
    BitsPastTheEnd,      // the MFT bitmap marks records 40 to 47, past the MFT's 40 records
    FileWithoutData,     // the root lists record 32, a file whose only $DATA is a named one
    TornName,            // the root lists record 32, whose one $FILE_NAME says its name runs past it
    // The MFT bitmap is 4,104 bytes, as Windows makes it on small volumes, far more than the
    // 64 records of this volume need, with a bit set in the bytes past them; unlisted record 32
    // is in use in the second case.
    WindowsSizedBitmap,
    WindowsSizedBitmapUnlisted,
};

Bytes Info() { return ResidentAttr(0x10, Bytes(0x48, 0)); }
Bytes Name(const std::u16string& name, std::uint64_t parent, std::uint8_t space = 3, std::uint32_t flags = 0)
{
    return ResidentAttr(0x30, FileNameValue(name, space, flags, parent));
}
Bytes Entry(std::uint64_t record, std::uint16_t sequence, const std::u16string& name, std::uint64_t parent,
            std::uint8_t space = 3, std::uint32_t flags = 0)
{
    return IndexEntry(record | std::uint64_t {sequence} << 48, FileNameValue(name, space, flags, parent), 0);
}
Bytes Index(std::vector<Bytes> entries)
{
    entries.push_back(IndexEntry(0, {}, 2));
    return ResidentAttr(0x90, IndexRootValue(entries), u"$I30");
}
Bytes Record(const std::vector<Bytes>& attrs, std::uint16_t flags, std::uint16_t sequence = 1)
{
    Bytes r = FileRecord(1024, flags, attrs);
    Put(r, 0x10, sequence, 2);
    return r;
}
Bytes File(const std::vector<Bytes>& names, std::uint16_t sequence = 1)
{
    std::vector<Bytes> attrs {Info()};
    attrs.insert(attrs.end(), names.begin(), names.end());
    attrs.push_back(ResidentAttr(0x80, Bytes {'x'}));
    return Record(attrs, 1, sequence);
}

// Root (5): "Long name.txt" (24, with a DOS alias), folder "d" (25), "b2" (26, a second name of
// "b" in d), a hidden and system "System Volume Information" (27) holding 28. $Extend's tree
// (29, folder 30 holding 31) is listed nowhere the walk goes.
Image Volume(Damage damage)
{
    Image image(64 * 1024, kCluster, kMftLcn);
    std::vector<std::uint64_t> inUse {0, 1, 2, 3, 5, 11, 24, 25, 26, 27, 28, 29, 30, 31};
    auto put = [&](std::uint64_t n, const Bytes& record) { image.AtCluster(kMftLcn + n, record); };

    std::vector<Bytes> rootEntries {
        Entry(24, damage == Damage::StaleSequence ? 2 : 3, u"Long name.txt", 5, 1),
        Entry(24, 3, u"LONGNA~1.TXT", 5, 2),
        Entry(25, 1, u"d", 5, 3, kDir),
        Entry(27, 1, u"System Volume Information", 5, 3, kDir | kHiddenSystem),
    };
    if (damage != Damage::MissingHardLink)
        rootEntries.push_back(Entry(26, 1, u"b2", 5));
    if (damage == Damage::ListsFreeRecord)
        rootEntries.push_back(Entry(33, 1, u"gone.txt", 5));
    if (damage == Damage::FileWithoutData)
        rootEntries.push_back(Entry(32, 1, u"nodata.txt", 5));
    if (damage == Damage::TornName)
        rootEntries.push_back(Entry(32, 1, u"torn.txt", 5));
    std::vector<Bytes> dEntries {Entry(26, 1, u"b", 25)};
    // The entry's key is the record's own name: only the folder that lists it is wrong.
    if (damage == Damage::WrongParent)
        dEntries.push_back(Entry(28, 1, u"tracking.log", 27));
    if (damage == Damage::ListedTwice)
        dEntries.push_back(Entry(26, 1, u"b", 25));

    put(3, Record({ResidentAttr(0x70, VolumeInfoValue(3, 1))}, 1));
    put(5, Record({Info(), Name(u".", 5, 3, kDir), Index(rootEntries)}, 3, 5));
    put(11, Record({Info(), Name(u"$Extend", 5, 3, kDir), Index({})}, 3, 11));
    put(24, File({Name(u"Long name.txt", 5, 1), Name(u"LONGNA~1.TXT", 5, 2)}, 3));
    put(25, Record({Info(), Name(u"d", 5, 3, kDir), Index(dEntries)}, 3));
    put(26, File({Name(u"b", 25), Name(u"b2", 5)}));
    put(27, Record({Info(), Name(u"System Volume Information", 5, 3, kDir | kHiddenSystem),
                    Index({Entry(28, 1, u"tracking.log", 27)})},
                   3));
    put(28, File({Name(u"tracking.log", 27)}));
    put(29, File({Name(u"$Quota", 11)}));
    put(30, Record({Info(), Name(u"$RmMetadata", 11, 3, kDir), Index({})}, 3));
    put(31, File({Name(u"$Repair", 30)}));
    switch (damage) {
    case Damage::UnlistedFile:
    case Damage::UnlistedButFree:
    case Damage::WindowsSizedBitmapUnlisted:
        put(32, File({Name(u"lost.txt", 5)}));
        break;
    case Damage::UnlistedHeaderFree:
        put(32, Record({Info(), Name(u"lost.txt", 5)}, 0));
        break;
    case Damage::UnreadableRecord:
        image.AtCluster(kMftLcn + 32, Bytes(1024, 0xAB));
        break;
    case Damage::DosNameOnly:
        put(32, File({Name(u"LOST.TXT", 5, 2)}));
        break;
    case Damage::ListsFreeRecord:
        put(33, Record({Info(), Name(u"gone.txt", 5)}, 0));
        break;
    case Damage::FileWithoutData:
        put(32, Record({Info(), Name(u"nodata.txt", 5), ResidentAttr(0x80, Bytes {'x'}, u"s")}, 1));
        break;
    case Damage::TornName: {
        Bytes torn = Name(u"torn.txt", 5);
        Put(torn, 0x18 + 0x40, 200, 1);  // name length far past the value
        put(32, File({torn}));
        break;
    }
    default:
        break;
    }
    if (damage == Damage::UnlistedFile || damage == Damage::UnlistedHeaderFree || damage == Damage::UnreadableRecord ||
        damage == Damage::DosNameOnly || damage == Damage::FileWithoutData ||
        damage == Damage::TornName || damage == Damage::WindowsSizedBitmapUnlisted)
        inUse.push_back(32);
    if (damage == Damage::BitsPastTheEnd) {
        for (std::uint64_t n = kRecords; n < 48; ++n)
            inUse.push_back(n);
    }
    Bytes bitmap(8, 0);
    for (std::uint64_t n : inUse)
        bitmap[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
    std::vector<Bytes> mftAttrs {Info(), NonResidentAttr(0x80, 0, kRecords - 1, kRecords * 1024,
                                                         RunList({{kRecords, static_cast<std::int64_t>(kMftLcn)}}))};
    if (damage == Damage::WindowsSizedBitmap || damage == Damage::WindowsSizedBitmapUnlisted) {
        constexpr std::uint64_t kBitmapLcn = 50;  // five free clusters hold its 4,104 bytes
        bitmap.resize(4104, 0);
        bitmap[4000] = 0x10;  // record 32,004: set aside, no record yet
        image.AtCluster(kBitmapLcn, bitmap);
        mftAttrs.push_back(NonResidentAttr(0xB0, 0, 4, bitmap.size(), RunList({{5, kBitmapLcn}})));
    } else if (damage != Damage::NoMftBitmap) {
        mftAttrs.push_back(ResidentAttr(0xB0, bitmap));
    }
    put(0, Record(mftAttrs, 1));
    return image;
}

ReachAudit Audit(Damage damage)
{
    CMemoryDevice device(Volume(damage).bytes);
    CNTFSVolume volume(&device);
    EXPECT_TRUE(volume.IsRecognised());
    FileTreeHolder tree(LoadRootDirectory(volume));
    ScanState scan(&volume);
    ScanDirectory(*tree.get()->record, scan, tree.get());
    return AuditReachability(volume, scan.reach);
}

struct Case {
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Damage damage;
    std::vector<std::uint64_t> unaccounted;
};

class Reachability : public ::testing::TestWithParam<Case> {};

TEST_P(Reachability, EveryRecordInUseIsAccountedFor)
{
    const Case& c = GetParam();
    ReachAudit audit = Audit(c.damage);
    ASSERT_TRUE(audit.bitmapRead);
    EXPECT_EQ(audit.unaccounted, c.unaccounted);
    EXPECT_EQ(audit.Sound(), c.unaccounted.empty());
    if (c.unaccounted.empty()) {
        EXPECT_NO_THROW(RefuseUnaccounted(audit));
        return;
    }
    try {
        RefuseUnaccounted(audit);
        ADD_FAILURE() << "not refused";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.cause, FailureCause::kRefused);
        std::string count = std::to_string(c.unaccounted.size()) + " file or folder";
        EXPECT_NE(e.message.find(count), std::string::npos) << e.message;
        EXPECT_NE(e.message.find(std::to_string(c.unaccounted.front())), std::string::npos) << e.message;
        EXPECT_NE(e.message.find("chkdsk /f"), std::string::npos) << e.message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, Reachability,
    ::testing::Values(Case {"Healthy", Damage::None, {}}, Case {"UnlistedFile", Damage::UnlistedFile, {32}},
                      Case {"UnlistedButFree", Damage::UnlistedButFree, {}},
                      Case {"UnlistedHeaderFree", Damage::UnlistedHeaderFree, {}},
                      Case {"UnreadableRecord", Damage::UnreadableRecord, {32}},
                      Case {"DosNameOnly", Damage::DosNameOnly, {32}},
                      Case {"StaleSequence", Damage::StaleSequence, {24}},
                      Case {"WrongParent", Damage::WrongParent, {28}},
                      Case {"MissingHardLink", Damage::MissingHardLink, {26}},
                      Case {"ListsFreeRecord", Damage::ListsFreeRecord, {33}},
                      Case {"ListedTwice", Damage::ListedTwice, {26}},
                      Case {"BitsPastTheEnd", Damage::BitsPastTheEnd, {}},
                      Case {"FileWithoutData", Damage::FileWithoutData, {32}},
                      Case {"WindowsSizedBitmap", Damage::WindowsSizedBitmap, {}},
                      Case {"WindowsSizedBitmapUnlisted", Damage::WindowsSizedBitmapUnlisted, {32}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Reachability, HealthyVolumeCountsItsUserRecords)
{
    // 24 to 31: the walk reaches 24 to 26, leaves 27 and 28 out on purpose, and 29 to 31 are
    // $Extend's.
    EXPECT_EQ(Audit(Damage::None).recordsInUse, 8u);
}

// An entry naming a record past the MFT's end names nothing (the scan's own handling of such
// an entry aside).
TEST(Reachability, EntryPastTheEndOfTheMftIsUnaccounted)
{
    CMemoryDevice device(Volume(Damage::None).bytes);
    CNTFSVolume volume(&device);
    FileTreeHolder tree(LoadRootDirectory(volume));
    ScanState scan(&volume);
    ScanDirectory(*tree.get()->record, scan, tree.get());
    scan.reach.Listed(std::uint64_t {1} << 48 | (kRecords + 5), ntfs::kRecordRoot);
    EXPECT_EQ(AuditReachability(volume, scan.reach).unaccounted, std::vector<std::uint64_t> {kRecords + 5});
}

// A name the reader cannot take whole is damage, not a file of another system's kind.
TEST(Reachability, FileWhoseNameIsTornIsRefusedAsDamaged)
{
    try {
        Audit(Damage::TornName);
        ADD_FAILURE() << "not refused";
    } catch (const SimpleException& e) {
        EXPECT_NE(e.message.find("The NTFS volume is damaged: the file record 32 of '/torn.txt'"), std::string::npos)
            << e.message;
    }
}

TEST(Reachability, UnreadableMftBitmapRefuses)
{
    ReachAudit audit = Audit(Damage::NoMftBitmap);
    EXPECT_FALSE(audit.bitmapRead);
    EXPECT_FALSE(audit.Sound());
    try {
        RefuseUnaccounted(audit);
        ADD_FAILURE() << "not refused";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.cause, FailureCause::kRefused);
        EXPECT_NE(e.message.find("chkdsk /f"), std::string::npos) << e.message;
    }
}

// A folder record that only the MFT's own mapping finds: with the volume's mapping lost (its
// $Volume record torn), the walk reads a stale copy where the MFT would lie if it were in one
// piece, and the audit, which reads through the $MFT's $DATA, sees what the walk missed.
TEST(Reachability, WalkThroughALostMftMappingIsCaught)
{
    Image image = Volume(Damage::None);
    // Record 25 ("d", listing "b") moves to cluster 50 and VCN 25 maps there; a stale "d" with
    // an empty index stays at cluster 4 + 25. Records 26 onwards keep their places.
    Bytes folder(image.bytes.begin() + (kMftLcn + 25) * kCluster, image.bytes.begin() + (kMftLcn + 26) * kCluster);
    image.AtCluster(50, folder);
    image.AtCluster(kMftLcn + 25, Record({Info(), Name(u"d", 5, 3, kDir), Index({})}, 3));
    Bytes bitmap(8, 0);
    for (std::uint64_t n : {0, 1, 2, 3, 5, 11, 24, 25, 26, 27, 28, 29, 30, 31})
        bitmap[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
    image.AtCluster(kMftLcn, Record({Info(),
                                     NonResidentAttr(0x80, 0, kRecords - 1, kRecords * 1024,
                                                     RunList({{25, 4}, {1, 50}, {14, 30}})),
                                     ResidentAttr(0xB0, bitmap)},
                                    1));
    for (bool tornVolume : {false, true}) {
        SCOPED_TRACE(tornVolume);
        Image copy = image;
        if (tornVolume)
            copy.bytes[(kMftLcn + 3) * kCluster + 0x30] ^= 1;  // $Volume's update sequence number
        CMemoryDevice device(copy.bytes);
        CNTFSVolume volume(&device);
        EXPECT_EQ(volume.mftData == nullptr, tornVolume);
        FileTreeHolder tree(LoadRootDirectory(volume));
        ScanState scan(&volume);
        ScanDirectory(*tree.get()->record, scan, tree.get());
        ReachAudit audit = AuditReachability(volume, scan.reach);
        // "b" in d is the name of 26 that the walk misses.
        EXPECT_EQ(audit.unaccounted, tornVolume ? std::vector<std::uint64_t> {26} : std::vector<std::uint64_t> {});
    }
}

}  // namespace
