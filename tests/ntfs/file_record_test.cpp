// File records on a hand-made volume: loading, the attribute mask, attribute lists, the
// joining of split attributes and the location of the MFT through its own run list.
#include <gtest/gtest.h>

#include "ntfs/attr_kinds.h"
#include "ntfs/directory.h"
#include "ntfs/index.h"
#include "ntfs/file_record.h"
#include "ntfs/ntfs_volume.h"
#include "support/memory_device.h"
#include "support/ntfs_builder.h"

using namespace ntfs_test;

namespace {

// Record size equals cluster size, so VCN n of the MFT holds record n and the run lists below can
// be read directly as ranges of record numbers.
constexpr std::uint32_t kCluster = 1024;  // one 1024-byte record per cluster
constexpr std::uint64_t kMftLcn = 4;      // records 0..16 at clusters 4..20
constexpr std::uint64_t kSecondPieceLcn = 40;  // records 17..19 at clusters 40..42

// Flag 1 marks a record in use. A directory passes 3, which adds the directory bit.
Bytes Record(const std::vector<Bytes>& attrs, std::uint16_t flags = 1) { return FileRecord(1024, flags, attrs); }

// An extension record: its header names the base record (`base`: number and sequence number).
Bytes Extension(std::uint64_t base, const std::vector<Bytes>& attrs)
{
    Bytes r = Record(attrs);
    // Offset 0x20 lies clear of the last two bytes of both 512-byte sectors, where the update
    // sequence check works, so patching the finished record still leaves it loadable.
    Put(r, 0x20, base, 8);
    return r;
}

// Entries carry their own length, so the value is their plain concatenation in the given order.
// Repeated or damaged entries pass through unchanged, which the tests below rely on.
Bytes AttrListValue(const std::vector<Bytes>& entries)
{
    Bytes v;
    for (const Bytes& e : entries)
        v.insert(v.end(), e.begin(), e.end());
    return v;
}

// A version 3.1 volume whose $MFT $DATA is split: VCNs 0..16 in record 0, VCNs 17..19
// (clusters 40..42) in extension record 16. Record 18 is a file whose unnamed $DATA is split
// over itself (VCNs 0..99) and record 19 (VCNs 100..199), with record 19 named twice.
Image SplitVolume(std::uint8_t major = 3, std::uint8_t minor = 1)
{
    Image image(64 * 1024, kCluster, kMftLcn);
    auto record = [&](std::uint64_t n, const Bytes& bytes) {
        // Records 17 and up leave the contiguous area: record 18 goes to cluster 40 + 1 = 41, not
        // to 4 + 18 = 22.
        std::uint64_t lcn = n < 17 ? kMftLcn + n : kSecondPieceLcn + (n - 17);
        image.AtCluster(lcn, bytes);
    };
    // The run 0x11 0x11 0x04 has a one-byte length of 17 clusters and a one-byte offset of 4,
    // which maps VCNs 0..16. The list sends the reader to record 16 for the rest. Record 16 is the
    // last one this first piece maps, so it can be loaded before the pieces are joined.
    record(0, Record({ResidentAttr(0x10, Bytes(0x48, 0)),
                      ResidentAttr(0x20, AttrListValue({AttrListEntry(0x10, 0, 0), AttrListEntry(0x80, 0, 0),
                                                        AttrListEntry(0x80, 17, 16)})),
                      NonResidentAttr(0x80, 0, 16, 20 * kCluster, {0x11, 0x11, 0x04})}));
    // Record 3 carries the volume version, which decides whether the MFT's run list is followed or
    // records are read contiguously.
    record(3, Record({ResidentAttr(0x70, VolumeInfoValue(major, minor))}));
    // The run covers 3 clusters at cluster 0x28 = 40. Offsets in a run list count from 0 at the
    // start of each attribute piece, so 40 is not added to the 4 of the piece in record 0.
    record(16, Extension(0, {NonResidentAttr(0x80, 17, 19, 20 * kCluster, {0x11, 0x03, 0x28})}));
    // The unnamed piece is 0x64 = 100 clusters at 0x03E8 = 1000, far outside the image: tests on
    // this file may examine its runs but cannot read its data. Streams a and b share the type
    // 0x80, and their VCNs overlap the unnamed stream's, so a join that ignored names would mix
    // them up.
    record(18, Record({ResidentAttr(0x10, Bytes(0x48, 0)),
                       ResidentAttr(0x20, AttrListValue({AttrListEntry(0x80, 0, 18), AttrListEntry(0x80, 100, 19),
                                                         AttrListEntry(0x80, 100, 19)})),
                       ResidentAttr(0x30, FileNameValue(u"split.bin")),
                       ResidentAttr(0x50, Bytes(0x40, 1)),
                       NonResidentAttr(0x80, 0, 99, 200 * 4096, {0x21, 0x64, 0xE8, 0x03}),
                       NonResidentAttr(0x80, 0, 9, 10 * 4096, {0x11, 0x0A, 0x50}, u"a"),
                       NonResidentAttr(0x80, 0, 9, 10 * 4096, {0x11, 0x0A, 0x60}, u"b")}));
    // This run is 100 clusters at 0x0BB8 = 3000, again counted from 0 and not from the 1000 in
    // record 18.
    record(19, Extension(18, {NonResidentAttr(0x80, 100, 199, 200 * 4096, {0x21, 0x64, 0xB8, 0x0B})}));
    return image;
}

TEST(LocateMft, SplitMftDataIsJoinedAndMapsLaterRecords)
{
    CMemoryDevice device(SplitVolume().bytes);
    // The constructor already does the work under test: it reads the version and, on this volume,
    // builds the joined MFT mapping that later record loads use.
    CNTFSVolume volume(&device);
    ASSERT_TRUE(volume.IsRecognised());
    // The major version sits in the high byte and the minor in the low byte, so 3.1 gives 0x0301.
    EXPECT_EQ(volume.version, 0x0301);
    EXPECT_EQ(volume.isNtfs3, 1);
    ASSERT_NE(volume.mftData, nullptr);
    auto* data = static_cast<CAttrNonResident*>(volume.mftData);
    // One run comes from record 0 (VCNs 0..16) and one from record 16 (VCNs 17..19), so the last
    // VCN is 19.
    EXPECT_EQ(data->runs.Count(), 2);
    EXPECT_EQ(data->LastVcn(), 19u);
    // Joining leaves a single $DATA attribute. Lists are indexed by type / 0x10 - 1, so 0x80 is
    // found in list 7.
    EXPECT_EQ(volume.mftRecord->attrLists[7].Count(), 1);

    // Record 18 lies at cluster 41: only the mapping finds it.
    CFileRecord file(&volume);
    // The contiguous rule would look at cluster 22, where this image places no record, so success
    // here depends on the second run.
    EXPECT_TRUE(file.ParseFileRecord(18));
    EXPECT_EQ(file.recordNumber, 18u);
}

TEST(LocateMft, OldVersionReadsEveryRecordContiguously)
{
    // The image still holds the split MFT and its attribute list; just the version differs. Record
    // 18 now exists twice, at cluster 22 and at cluster 41, and its name tells which copy was
    // read.
    Image image = SplitVolume(1, 2);
    // Under the contiguous rule record 18 is at cluster 4 + 18.
    image.AtCluster(kMftLcn + 18, Record({ResidentAttr(0x30, FileNameValue(u"contiguous"))}));
    CMemoryDevice device(image.bytes);
    CNTFSVolume volume(&device);
    EXPECT_EQ(volume.version, 0x0102);
    EXPECT_EQ(volume.isNtfs3, 0);
    // Without a mapping, a record's place is computed from the MFT's first cluster alone.
    EXPECT_EQ(volume.mftData, nullptr);
    CFileRecord file(&volume);
    ASSERT_TRUE(file.ParseFileRecord(18));
    ASSERT_TRUE(file.ParseAttrs());
    // Following the run list would have given split.bin from cluster 41.
    EXPECT_EQ(file.GetFileName(), u"contiguous");
}

TEST(LocateMft, CallbackRunsOncePerMovedAttribute)
{
    CMemoryDevice device(SplitVolume().bytes);
    CNTFSVolume volume(&device);
    CFileRecord mft(&volume);
    // Bit n of the mask selects list n: 0x83 has bits 0, 1 and 7, hence types 0x10, 0x20 and 0x80.
    // Bit 1 keeps the attribute list that leads to record 16.
    mft.attrMask = 0x83;
    ASSERT_TRUE(mft.ParseFileRecord(0));
    std::vector<std::uint32_t> seen;
    mft.attrCallback = [&](CFileRecord* record, CAttrBase* attribute) {
        // The callback is handed the base record being parsed, not the extension record the
        // attribute was read from.
        EXPECT_EQ(record, &mft);
        seen.push_back(attribute->GetType());
    };
    ASSERT_TRUE(mft.ParseAttrs());
    // Record 0's list has three entries, but two of them name record 0 itself and move nothing.
    // The one call is for the $DATA piece taken over from record 16.
    EXPECT_EQ(seen, std::vector<std::uint32_t> {0x80});
}

TEST(FileRecord, SplitDataIsJoinedSortedAndDeduplicated)
{
    CMemoryDevice device(SplitVolume().bytes);
    CNTFSVolume volume(&device);
    CFileRecord file(&volume);
    // 0x387 has bits 0, 1, 2, 7, 8 and 9, which select types 0x10, 0x20, 0x30, 0x80, 0x90 and
    // 0xA0. Type 0x50 would need bit 4, so record 18's security descriptor is left out.
    file.attrMask = 0x387;
    ASSERT_TRUE(file.ParseFileRecord(18));
    ASSERT_TRUE(file.ParseAttrs());

    EXPECT_TRUE(file.attrLists[3].Empty());
    EXPECT_TRUE(file.attrLists[4].Empty()) << "$SECURITY_DESCRIPTOR is outside the mask";
    // Record 19's piece adds no entry of its own, although the list names it twice: it is merged
    // into the unnamed stream, and the repeat is dropped.
    ASSERT_EQ(file.attrLists[7].Count(), 3) << "unnamed (joined), a, b";

    auto* data = dynamic_cast<CAttrNonResident*>(file.FindUnnamedData());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->LastVcn(), 199u);
    std::vector<std::pair<std::uint64_t, std::int64_t>> runs;
    for (DataRun_Entry* r : data->runs)
        runs.emplace_back(r->startVcn, r->lcn);
    // A second 100 to 3000 pair would mean the repeated list entry was joined twice. A start of
    // 4000 would mean the offset was carried over from the first piece.
    EXPECT_EQ(runs, (std::vector<std::pair<std::uint64_t, std::int64_t>> {{0, 1000}, {100, 3000}}));

    for (CAttrBase* a : file.attrLists[7]) {
        if (a == data)
            continue;
        // Stream a and stream b each keep their single run of 10 clusters, VCNs 0..9.
        EXPECT_EQ(static_cast<CAttrNonResident*>(a)->LastVcn(), 9u) << "named streams stay apart";
        EXPECT_EQ(static_cast<CAttrNonResident*>(a)->runs.Count(), 1);
    }
    EXPECT_EQ(file.GetFileName(), u"split.bin");
}

// Refusals come in two kinds: a record whose place is known but whose bytes fail a check, and a
// number the mapping does not reach. The tests tell them apart by recordNumber.
TEST(FileRecord, LoadFailures)
{
    Image image = SplitVolume();
    Bytes torn = Record({});
    // The last two bytes of each sector must match the record's check value. Offset 1022 is the
    // end of the second sector, so the first one still passes and both have to be checked.
    Put(torn, 1022, 0x0999, 2);  // second sector's check value differs
    // Cluster 42 is where the second run places record 19.
    image.AtCluster(kSecondPieceLcn + 2, torn);
    Bytes notFile = Record({});
    // The check values stay intact here, so the signature alone has to cause the refusal.
    std::memcpy(notFile.data(), "BAAD", 4);
    image.AtCluster(kMftLcn + 7, notFile);
    CMemoryDevice device(image.bytes);
    CNTFSVolume volume(&device);
    CFileRecord file(&volume);

    EXPECT_FALSE(file.ParseFileRecord(19));
    // A record that was located but failed its check keeps its number, while its buffer is emptied
    // so that no stale or damaged bytes can be parsed.
    EXPECT_EQ(file.recordNumber, 19u);
    EXPECT_TRUE(file.recordBuffer.empty());
    EXPECT_FALSE(file.ParseFileRecord(7));
    EXPECT_FALSE(file.ParseFileRecord(1000)) << "beyond the MFT's mapping";
    // The MFT maps VCNs 0..19, so record 1000 has no place on the volume and the number is reset
    // to all ones.
    EXPECT_EQ(file.recordNumber, ~0ull);
    // Multiplying this number by the record size of 1024 would overflow 64 bits, so the range has
    // to be judged without trusting a wrapped byte offset.
    EXPECT_FALSE(file.ParseFileRecord(~0ull / 2));
}

// The walk must end at the end marker where the header says the record's bytes end: a walk
// cut short loses the attributes behind the cut (a file's data among them), so it fails. A
// torn $FILE_NAME value leaves the walk whole; only that name cannot be read.
TEST(FileRecord, AttributeWalkCutShortFailsParseAttrs)
{
    struct {
        const char* what;
        // In an attribute header offset 0 is the type and offset 4 the length. 0x18 + 0x40 goes
        // past the 24-byte resident header to the name length inside the $FILE_NAME value; 200
        // characters would need 400 bytes.
        std::size_t patchAt;  // inside the second attribute's header
        std::uint32_t value;
        std::size_t valueBytes;
        bool parsed;
    } cases[] = {
        {"length 0", 4, 0, 4, false},
        {"length past the record", 4, 0x10000, 4, false},
        {"length 0xFFFFFFFF", 4, 0xFFFFFFFF, 4, false},
        {"type 0xFFFFFFFF with attributes behind it", 0, 0xFFFFFFFF, 4, false},
        {"name length past the value", 0x18 + 0x40, 200, 1, true},
    };
    for (const auto& c : cases) {
        Bytes first = ResidentAttr(0x30, FileNameValue(u"one"));
        Bytes second = ResidentAttr(0x30, FileNameValue(u"two"));
        // The patch is made before the record is assembled, so the record itself loads and the
        // damage first shows in ParseAttrs.
        Put(second, c.patchAt, c.value, c.valueBytes);
        Image image(64 * 1024, kCluster, kMftLcn);
        // The third attribute stands behind the damaged one. It is what a walk that stopped early
        // would lose without notice.
        image.AtCluster(kMftLcn + 5, Record({first, second, ResidentAttr(0x10, Bytes(0x48, 0))}));
        CMemoryDevice device(image.bytes);
        CNTFSVolume volume(&device);
        CFileRecord file(&volume);
        ASSERT_TRUE(file.ParseFileRecord(5)) << c.what;
        EXPECT_EQ(file.ParseAttrs(), c.parsed) << c.what;
        // The attribute ahead of the damage stays available even when ParseAttrs fails. In the
        // last case the second name cannot be read, and the first is still the one returned.
        EXPECT_EQ(file.GetFileName(), u"one") << c.what;
    }
}

TEST(FileRecord, FindersByNameSpaceAndFlags)
{
    Bytes info(0x48, 0);
    // Offset 0x20 of $STANDARD_INFORMATION holds the file attribute flags, and 0x0800 is the
    // compressed flag.
    Put(info, 0x20, 0x0800, 4);
    Image image(64 * 1024, kCluster, kMftLcn);
    image.AtCluster(kMftLcn + 6, Record({ResidentAttr(0x10, info), ResidentAttr(0x30, FileNameValue(u"posix name", 0))}));
    CMemoryDevice device(image.bytes);
    CNTFSVolume volume(&device);
    CFileRecord file(&volume);
    ASSERT_TRUE(file.ParseFileRecord(6));
    ASSERT_TRUE(file.ParseAttrs());
    // The record's one name is in name space 0 (POSIX). A search for name space 2 (DOS) must come
    // back empty, while GetFileName still falls back on the POSIX name.
    EXPECT_EQ(file.FindFileName(2), nullptr);
    EXPECT_NE(file.FindFileName(0), nullptr);
    EXPECT_EQ(file.GetFileName(), u"posix name");
    EXPECT_FALSE(file.IsCompressed()) << "$STANDARD_INFORMATION's flag alone, no data";
    EXPECT_FALSE(file.IsEncrypted());
    // With no $DATA in the record the finder gives null, and the flag queries above must cope with
    // that.
    EXPECT_EQ(file.FindUnnamedData(), nullptr);
}

// Compressed, encrypted and sparse come from the unnamed $DATA's header (its flags, its
// compression unit, holes in its runs), whatever $STANDARD_INFORMATION says.
TEST(FileRecord, DataFlagsAsWindowsReadsThem)
{
    struct Case {
        const char* what;
        // Resident data is stored inside the record, so the compressed flag has no effect on it.
        // Encryption does count for resident data.
        bool resident;
        std::uint16_t flags;        // the $DATA header's flags
        // The unit is a power of two in clusters, so 4 means 16 clusters. A nonzero unit or the
        // compressed flag is enough on its own for the stream to count as compressed.
        std::uint16_t unit;         // its compression unit (non-resident only)
        // A hole counts as sparse just when the stream is not compressed: compressed streams use
        // holes for the clusters they save, so the case with both expects sparse to be false.
        bool hole;                  // a sparse run in the middle
        // 0x4A00 combines 0x4000 encrypted, 0x0800 compressed and 0x0200 sparse.
        std::uint32_t infoFlags;    // $STANDARD_INFORMATION's
        bool named;                 // the flagged stream is a named one beside a plain unnamed one
        bool compressed, encrypted, sparse;
    } cases[] = {
        {"resident flagged compressed", true, 0x0001, 0, false, 0x0800, false, false, false, false},
        {"resident, only $STANDARD_INFORMATION compressed", true, 0, 0, false, 0x0800, false, false, false, false},
        {"resident encrypted", true, 0x4000, 0, false, 0, false, false, true, false},
        {"compressed with its unit", false, 0x0001, 4, true, 0x0800, false, true, false, false},
        {"compressed, $STANDARD_INFORMATION silent", false, 0x0001, 4, false, 0, false, true, false, false},
        {"compression unit alone", false, 0, 4, false, 0, false, true, false, false},
        {"compression method alone", false, 0x0001, 0, false, 0, false, true, false, false},
        {"encrypted", false, 0x4000, 0, false, 0, false, false, true, false},
        {"flagged sparse", false, 0x8000, 0, false, 0, false, false, false, true},
        {"holes without a flag", false, 0, 0, true, 0, false, false, false, true},
        {"plain, $STANDARD_INFORMATION says all three", false, 0, 0, false, 0x4A00, false, false, false, false},
        {"a named stream compressed", false, 0x0001, 4, true, 0, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes info(0x48, 0);
        Put(info, 0x20, c.infoFlags, 4);
        // The list with a hole maps 10 clusters at 0x40 = 64, then 10 clusters with no offset
        // byte, which is the hole, then 10 at 64 + 0x20 = 96. The plain list maps 0x1E = 30
        // clusters in one run. Both fill VCNs 0..29.
        Bytes data = c.resident ? ResidentAttr(0x80, Bytes(10, 'x'))
                                : NonResidentAttr(0x80, 0, 29, 30 * 4096,
                                                  c.hole ? Bytes {0x11, 0x0A, 0x40, 0x01, 0x0A, 0x11, 0x0A, 0x20}
                                                         : Bytes {0x11, 0x1E, 0x40},
                                                  c.named ? u"stream" : u"");
        // The flags at 0x0C belong to the header part that resident and non-resident attributes
        // share.
        Put(data, 0x0C, c.flags, 2);
        // The compression unit at 0x22 exists just in the non-resident header. A resident header
        // ends at 0x18, so the same write would land behind it.
        if (!c.resident)
            Put(data, 0x22, c.unit, 2);
        std::vector<Bytes> attrs {ResidentAttr(0x10, info), ResidentAttr(0x30, FileNameValue(u"f")), data};
        // The plain unnamed stream comes after the flagged named one, so taking the first $DATA in
        // the record would give the wrong answer.
        if (c.named)
            attrs.push_back(ResidentAttr(0x80, Bytes(3, 'y')));
        Image image(64 * 1024, kCluster, kMftLcn);
        image.AtCluster(kMftLcn + 6, Record(attrs));
        CMemoryDevice device(image.bytes);
        CNTFSVolume volume(&device);
        CFileRecord file(&volume);
        ASSERT_TRUE(file.ParseFileRecord(6));
        ASSERT_TRUE(file.ParseAttrs());
        ASSERT_NE(file.FindUnnamedData(), nullptr);
        EXPECT_EQ(file.IsCompressed(), c.compressed);
        EXPECT_EQ(file.IsEncrypted(), c.encrypted);
        EXPECT_EQ(file.IsSparse(), c.sparse);
    }
}

// A record damaged in one of its attributes fails to parse, with what was wrong, rather than
// giving a file of other bytes: a resident $DATA whose value offset is out of place would read
// as empty, and a $STANDARD_INFORMATION whose type became $DATA would be read as the file.
TEST(FileRecord, DamagedAttributeFailsParseAttrs)
{
    struct Case {
        const char* what;
        std::size_t attribute;  // which of the three attributes is patched
        std::size_t at;
        std::uint32_t value;
        std::size_t width;
        const char* fault;  // null: parses
    } cases[] = {
        {"undamaged", 0, 0, 0x10, 4, nullptr},
        {"$DATA value offset 0x20", 2, 0x14, 0x20, 2, "the value of one of its attributes lies outside the attribute"},
        {"$DATA value offset 0x28", 2, 0x14, 0x28, 2, "the value of one of its attributes lies outside the attribute"},
        {"$DATA value offset 0x80", 2, 0x14, 0x80, 2, "the value of one of its attributes lies outside the attribute"},
        {"$DATA value offset 0xFFFF", 2, 0x14, 0xFFFF, 2, "the value of one of its attributes lies outside the attribute"},
        {"$DATA value offset inside the header", 2, 0x14, 0x10, 2,
         "the value of one of its attributes lies outside the attribute"},
        {"$DATA value length past the attribute", 2, 0x10, 0x300, 4,
         "the value of one of its attributes lies outside the attribute"},
        {"$STANDARD_INFORMATION typed as $DATA", 0, 0, 0x80, 4, "it holds two unnamed data streams"},
        {"$FILE_NAME typed as $STANDARD_INFORMATION", 1, 0, 0x10, 4, "it holds one attribute twice"},
        // Between two types: it would share $STANDARD_INFORMATION's list and be read as one.
        {"$STANDARD_INFORMATION typed 0x11", 0, 0, 0x11, 4, "it holds an attribute of an unknown type"},
        {"$DATA typed 0x8F", 2, 0, 0x8F, 4, "it holds an attribute of an unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> attrs {ResidentAttr(0x10, Bytes(0x48, 0)), ResidentAttr(0x30, FileNameValue(u"f")),
                                  ResidentAttr(0x80, Bytes(600, 'x'))};
        Put(attrs[c.attribute], c.at, c.value, c.width);
        Image image(64 * 1024, kCluster, kMftLcn);
        image.AtCluster(kMftLcn + 6, Record(attrs));
        CMemoryDevice device(image.bytes);
        CNTFSVolume volume(&device);
        CFileRecord file(&volume);
        ASSERT_TRUE(file.ParseFileRecord(6));
        EXPECT_EQ(file.ParseAttrs(), c.fault == nullptr);
        EXPECT_STREQ(file.fault, c.fault);
    }
}

TEST(FileRecord, TypeAboveTheLastListFailsParseAttrs)
{
    Image image(64 * 1024, kCluster, kMftLcn);
    // Type 0x110 would need list 0x11 - 1 = 16, one past the list for type 0x100.
    image.AtCluster(kMftLcn + 6, Record({ResidentAttr(0x110, Bytes(8, 0))}));
    CMemoryDevice device(image.bytes);
    CNTFSVolume volume(&device);
    CFileRecord file(&volume);
    ASSERT_TRUE(file.ParseFileRecord(6));
    EXPECT_FALSE(file.ParseAttrs());
    // The mask can be changed and ParseAttrs run again on the loaded record. Bit 16 is clear in
    // 0x387, so the type is skipped before a list is chosen for it.
    file.attrMask = 0x387;
    EXPECT_TRUE(file.ParseAttrs()) << "not selected, so not built";
}

// An extension record that names its base again cannot make the expansion loop.
TEST(FileRecord, AttributeListsDoNotChainThroughExtensionRecords)
{
    Image image(64 * 1024, kCluster, kMftLcn);
    auto list = [](std::uint64_t other) {
        // Each list names the other record for both its attribute list and its $FILE_NAME, so
        // following lists found in extension records would go from 8 to 9 and back without end.
        return ResidentAttr(0x20, AttrListValue({AttrListEntry(0x20, 0, other), AttrListEntry(0x30, 0, other)}));
    };
    image.AtCluster(kMftLcn + 8, Record({list(9), ResidentAttr(0x30, FileNameValue(u"eight"))}));
    image.AtCluster(kMftLcn + 9, Extension(8, {list(8), ResidentAttr(0x30, FileNameValue(u"nine"))}));
    CMemoryDevice device(image.bytes);
    CNTFSVolume volume(&device);
    CFileRecord file(&volume);
    ASSERT_TRUE(file.ParseFileRecord(8));
    EXPECT_TRUE(file.ParseAttrs());
    // The two names are eight from the base record and nine from the extension record. A second
    // expansion would have added eight again.
    EXPECT_EQ(file.attrLists[2].Count(), 2);
}

// The $DATA piece at VCN 0 carries the sizes; when an extension record holds it and the base
// record a later piece, the joined attribute must still be the VCN-0 piece's.
TEST(FileRecord, SplitDataIsJoinedOntoThePieceAtVcnZero)
{
    Image image(64 * 1024, kCluster, kMftLcn);
    // The size is 4096 - 100 = 3996 bytes, so the stream ends inside its last cluster.
    constexpr std::uint64_t kSize = 4 * kCluster - 100;
    // VCNs 0..1 at clusters 30..31 in extension record 9, VCNs 2..3 at 40..41 in base record 8;
    // the later piece's sizes are 0, as NTFS writes them.
    image.AtCluster(kMftLcn + 8,
                    Record({ResidentAttr(0x20, AttrListValue({AttrListEntry(0x30, 0, 8), AttrListEntry(0x80, 0, 9),
                                                              AttrListEntry(0x80, 2, 8)})),
                            ResidentAttr(0x30, FileNameValue(u"joined.bin")),
                            NonResidentAttr(0x80, 2, 3, 0, RunList({{2, 40}}))}));
    image.AtCluster(kMftLcn + 9, Extension(8, {NonResidentAttr(0x80, 0, 1, kSize, RunList({{2, 30}}))}));
    std::string expected;
    for (std::uint64_t lcn : {30, 31, 40, 41}) {
        // Clusters are filled with their own number, so pieces joined in the wrong order show up
        // in the bytes read.
        Bytes cluster(kCluster, static_cast<unsigned char>(lcn));
        cluster[0] = 0xA5;
        image.AtCluster(lcn, cluster);
        expected.append(cluster.begin(), cluster.end());
    }
    expected.resize(kSize);
    CMemoryDevice device(image.bytes);
    CNTFSVolume volume(&device);
    CFileRecord file(&volume);
    file.attrMask = 0x387;
    ASSERT_TRUE(file.ParseFileRecord(8));
    ASSERT_TRUE(file.ParseAttrs());
    // The base record is parsed first, so the piece at VCN 2 is met before the one at VCN 0; the
    // outcome must still be one attribute.
    ASSERT_EQ(file.attrLists[7].Count(), 1);
    auto* data = dynamic_cast<CAttrNonResident*>(file.FindUnnamedData());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->StartVcn(), 0u);
    EXPECT_EQ(data->LastVcn(), 3u);
    // Had the join kept the later piece as its base, the size would be 0 and nothing could be
    // read.
    EXPECT_EQ(data->GetDataSize(), kSize);
    EXPECT_TRUE(data->IsDataRunOK());
    std::string bytes(kSize, '\0');
    std::uint32_t actual = 0;
    ASSERT_TRUE(data->ReadData(0, bytes.data(), static_cast<std::uint32_t>(kSize), &actual));
    EXPECT_EQ(actual, kSize);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both buffers of nearly 4000
    // bytes.
    EXPECT_TRUE(bytes == expected) << "the joined data reads differently";
}

// A folder whose index continues in extension records: the root in one, the allocation's
// VCNs 4..11 in another, the index bitmap in a third. Every block must be counted and read.
TEST(FileRecord, IndexAllocationSplitAcrossExtensionRecordsIsReadWhole)
{
    Image image(128 * 1024, kCluster, kMftLcn);
    auto entry = [](std::uint64_t record, const std::u16string& name, std::uint8_t flags = 0) {
        return IndexEntry(record, FileNameValue(name), flags);
    };
    // A 4096-byte block takes 4 clusters, so the blocks fill clusters 20..23, 50..53 and 60..63.
    // Each one ends with an entry flagged 2, the last-entry mark.
    image.AtCluster(20, IndexBlock(4096, {entry(16, u"b0"), IndexEntry(0, {}, 2)}));
    image.AtCluster(50, IndexBlock(4096, {entry(17, u"b1"), IndexEntry(0, {}, 2)}));
    image.AtCluster(60, IndexBlock(4096, {entry(18, u"b2"), IndexEntry(0, {}, 2)}));
    Bytes root = ResidentAttr(0x90, IndexRootValue({entry(19, u"r"), IndexEntry(0, {}, 3)}, 1), u"$I30");
    // The base record holds just the first 4 clusters of the allocation, but this piece starts at
    // VCN 0 and so carries the size of three blocks. Flags 3 make the record a directory.
    image.AtCluster(kMftLcn + 8,
                    Record({ResidentAttr(0x20, AttrListValue({AttrListEntry(0x90, 0, 10), AttrListEntry(0xA0, 0, 8),
                                                              AttrListEntry(0xA0, 4, 11), AttrListEntry(0xB0, 0, 12)})),
                            NonResidentAttr(0xA0, 0, 3, 3 * 4096, RunList({{4, 20}}), u"$I30")},
                           3));
    image.AtCluster(kMftLcn + 10, Extension(8, {root}));
    image.AtCluster(kMftLcn + 11, Extension(8, {NonResidentAttr(0xA0, 4, 11, 0, RunList({{4, 50}, {4, 60}}), u"$I30")}));
    // The bitmap byte 0x07 has bits 0, 1 and 2 set, marking the three blocks as in use.
    image.AtCluster(kMftLcn + 12, Extension(8, {ResidentAttr(0xB0, Bytes {0x07, 0, 0, 0, 0, 0, 0, 0}, u"$I30")}));
    CMemoryDevice device(image.bytes);
    CNTFSVolume volume(&device);
    CFileRecord dir(&volume);
    // 0x400 is bit 10, type 0xB0: it adds the index bitmap to the selected types.
    dir.attrMask = 0x387 | 0x400;
    ASSERT_TRUE(dir.ParseFileRecord(8));
    ASSERT_TRUE(dir.ParseAttrs());
    auto* allocation = dynamic_cast<CAttr_IndexAlloc*>(dir.attrLists[9].FindFirstEntry());
    ASSERT_NE(allocation, nullptr);
    // The joined VCNs 0..11 make 12 clusters of 1024 bytes, or three blocks of 4096. The base
    // record's piece alone would cover one.
    EXPECT_EQ(allocation->blockCount, 3u);
    std::vector<std::u16string> names;
    IndexDamage damage;
    ForEachIndexEntry(
        dir,
        [&](CIndexEntry& e) {
            names.push_back(e.GetFileName());
            return true;
        },
        &damage);
    // The root's entries come first, then the blocks in order of their number.
    EXPECT_EQ(names, (std::vector<std::u16string> {u"r", u"b0", u"b1", u"b2"}));
    EXPECT_FALSE(damage) << damage.detail;
}

// An attribute list that cannot be followed to its end leaves the record without attributes
// it has on disk: ParseAttrs says so instead of succeeding with what it found.
TEST(FileRecord, AttributeListThatCannotBeFollowedFailsParseAttrs)
{
    Bytes shortEntry = AttrListEntry(0x30, 0, 9);
    // Offset 4 of a list entry is its length. Sixteen bytes end before the record reference is
    // complete, so the entry cannot be used.
    Put(shortEntry, 0x04, 0x10, 2);
    struct {
        const char* what;
        std::vector<Bytes> entries;
        bool parsed;
        // The base record's own name is counted even when the list fails, so failing cases expect
        // 1. Record 10 gives both of its names at the first entry that points to it, and the
        // repeated entry adds none: 1 + 2 = 3.
        int names;  // $FILE_NAME attributes found
    } cases[] = {
        {"sound list", {AttrListEntry(0x30, 0, 8), AttrListEntry(0x30, 0, 9)}, true, 2},
        {"extension record holds two names, named twice", {AttrListEntry(0x30, 0, 8), AttrListEntry(0x30, 0, 10), AttrListEntry(0x30, 0, 10)}, true, 3},
        {"extension record cannot be loaded", {AttrListEntry(0x30, 0, 8), AttrListEntry(0x30, 0, 11)}, false, 1},
        {"extension record lacks the attribute", {AttrListEntry(0x30, 0, 8), AttrListEntry(0x30, 0, 12)}, false, 1},
        {"entry shorter than its fixed part", {AttrListEntry(0x30, 0, 8), shortEntry}, false, 1},
        {"entry of no attribute type", {AttrListEntry(0x30, 0, 8), AttrListEntry(0, 0, 9)}, false, 1},
        {"extension record of another base record", {AttrListEntry(0x30, 0, 8), AttrListEntry(0x30, 0, 13)}, false, 1},
        {"extension record reused since the list was written",
         {AttrListEntry(0x30, 0, 8), AttrListEntry(0x30, 0, 9 | std::uint64_t {4} << 48)}, false, 1},
        {"extension record whose own attribute walk is cut short", {AttrListEntry(0x30, 0, 8), AttrListEntry(0x30, 0, 14)}, false, 1},
    };
    // Each volume holds the same set of extension records; the list in record 8 decides which of
    // them are followed.
    for (const auto& c : cases) {
        Image image(64 * 1024, kCluster, kMftLcn);
        image.AtCluster(kMftLcn + 8, Record({ResidentAttr(0x20, AttrListValue(c.entries)),
                                             ResidentAttr(0x30, FileNameValue(u"base"))}));
        image.AtCluster(kMftLcn + 9, Extension(8, {ResidentAttr(0x30, FileNameValue(u"nine"))}));
        // One list entry has to bring in both names, since the entry identifies them just by type,
        // VCN and record.
        image.AtCluster(kMftLcn + 10, Extension(8, {ResidentAttr(0x30, FileNameValue(u"ten a")),
                                                    ResidentAttr(0x30, FileNameValue(u"ten b", 2))}));
        Bytes notFile = Record({});
        std::memcpy(notFile.data(), "BAAD", 4);
        image.AtCluster(kMftLcn + 11, notFile);
        // Record 12 is sound and belongs to record 8, but has no $FILE_NAME, so the promise made
        // by the list entry is not kept.
        image.AtCluster(kMftLcn + 12, Extension(8, {ResidentAttr(0x10, Bytes(0x48, 0))}));
        // The header names record 7 as base, so its name must not be attributed to record 8.
        image.AtCluster(kMftLcn + 13, Extension(7, {ResidentAttr(0x30, FileNameValue(u"thirteen"))}));
        Bytes cut = Extension(8, {ResidentAttr(0x30, FileNameValue(u"fourteen")), ResidentAttr(0x10, Bytes(0x48, 0))});
        // The header's byte count still covers the old attributes, so an end marker this early
        // counts as a walk cut short. Offset 0x38 is outside the sector check bytes, and the
        // record still loads.
        Put(cut, 0x38, 0xFFFFFFFF, 4);  // an end marker where the first attribute was
        image.AtCluster(kMftLcn + 14, cut);
        CMemoryDevice device(image.bytes);
        CNTFSVolume volume(&device);
        CFileRecord file(&volume);
        ASSERT_TRUE(file.ParseFileRecord(8)) << c.what;
        EXPECT_EQ(file.ParseAttrs(), c.parsed) << c.what;
        EXPECT_EQ(file.attrLists[2].Count(), c.names) << c.what;
    }
}

}  // namespace
