// The audit of what the folder walk reached, on real volumes made by mkntfs and filled through
// ntfs-3g: a healthy one with hard links, a hidden "System Volume Information" and a compressed
// folder converts; copies damaged byte by byte are refused and left exactly as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/conversion_support.h"
#include "device/volume_device.h"
#include "ntfs/directory.h"
#include "ntfs/file_record.h"
#include "ntfs/index.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/le.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

const std::string kCli = std::string(QUORVEX_BINARY_DIR) + "/src/cli/quorvex-cli";

bool CanRun() { return CanMakeNtfsImages() && CanJudgeFat() && HasProgram("setfattr"); }

// The record number behind a path of names from the root, through the reader.
std::uint64_t RecordOf(CNTFSVolume& volume, const std::vector<std::u16string>& path)
{
    std::uint64_t n = ntfs::kRecordRoot;
    for (const std::u16string& name : path) {
        CFileRecord dir(&volume);
        dir.attrMask = ntfs::kMaskRootDir | ntfs::kMaskBitmap;
        if (!dir.ParseFileRecord(n) || !dir.ParseAttrs())
            return 0;
        std::uint64_t found = 0;
        ForEachIndexEntry(dir, [&](CIndexEntry& entry) {
            if (entry.GetFileName() == name)
                found = entry.GetRecordNumber();
            return found == 0;
        });
        n = found;
    }
    return n;
}

// Where record n starts in the image, through the MFT's run list.
std::uint64_t RecordOffset(CNTFSVolume& volume, std::uint64_t n)
{
    auto* mft = static_cast<CAttrNonResident*>(volume.mftData);
    std::uint64_t byte = n * volume.fileRecordSize;
    for (DataRun_Entry* run : mft->runs) {
        std::uint64_t vcn = byte / volume.clusterSize;
        if (vcn >= run->startVcn && vcn <= run->lastVcn)
            return (run->lcn + (vcn - run->startVcn)) * volume.clusterSize + byte % volume.clusterSize;
    }
    return 0;
}

struct Edit {
    std::size_t at;
    std::vector<unsigned char> bytes;
};

void Apply(const std::string& image, const Edit& edit)
{
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(edit.at));
    f.write(reinterpret_cast<const char*>(edit.bytes.data()), static_cast<std::streamsize>(edit.bytes.size()));
}

// The bytes of a FILE_NAME structure's name, as an index key or a $FILE_NAME value holds them.
std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// No edit may touch the last two bytes of a sector: those hold the update sequence number.
bool ClearOfSectorTails(std::size_t at, std::size_t count)
{
    for (std::size_t i = at; i < at + count; ++i) {
        if (i % 512 >= 510)
            return false;
    }
    return true;
}

class ReachVolume : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!CanRun())
            return;
        base = std::make_unique<NtfsImage>(64, 4096, "REACH");
        if (!base->Made() || !base->Mount())
            return;
        made = base->Fill(R"(
            set -e
            mkdir big one two
            for i in $(seq 1 300); do echo $i > big/file_number_$i.txt; done
            head -c 5000 /dev/urandom > one/linked.bin
            ln one/linked.bin two/second.bin
            ln one/linked.bin third.bin
            echo moved > one/wrong-parent-target.txt
            echo stale > stale-entry-target.txt
            mkdir 'System Volume Information'
            echo t > 'System Volume Information/tracking.log'
            setfattr -h -v 0x00000006 -n system.ntfs_attrib_be 'System Volume Information'
            mkdir packed
            setfattr -h -v 0x00000800 -n system.ntfs_attrib_be packed
            printf 'tiny' > packed/tiny.txt
        )") && base->Unmount();
    }
    static void TearDownTestSuite() { base.reset(); }

    void SetUp() override
    {
        if (!CanRun())
            GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, setfattr, dosfstools and mtools";
        ASSERT_TRUE(made);
        image = base->dir + "/copy.img";
        std::filesystem::copy_file(base->image, image, std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override
    {
        if (!image.empty())
            std::filesystem::remove(image);
    }

    // Converts the damaged copy and expects the refusal naming `record` (when not 0), with the
    // copy unchanged.
    void ExpectRefused(std::uint64_t record)
    {
        std::string original = ReadWholeFile(image);
        RecordingProgress progress;
        ConversionOptions dry;
        dry.dryRun = true;
        for (const ConversionOptions& options : {dry, ConversionOptions {}}) {
            auto failure = ConvertImage(image, progress, options);
            ASSERT_TRUE(failure) << "converted although damaged";
            EXPECT_EQ(failure->cause, FailureCause::kRefused);
            EXPECT_NE(failure->message.find("chkdsk /f"), std::string::npos) << failure->message;
            if (record) {
                EXPECT_NE(failure->message.find(std::to_string(record)), std::string::npos) << failure->message;
            }
        }
        EXPECT_TRUE(ReadWholeFile(image) == original) << "the refused volume was changed";
    }

    static inline std::unique_ptr<NtfsImage> base;
    static inline bool made = false;
    std::string image;
};

TEST_F(ReachVolume, HealthyVolumeWithHardLinksAndHiddenSystemFolderConverts)
{
    RecordingProgress progress;
    auto failure = ConvertImage(image, progress);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(FsckProblems(image), "");
    bool ok = false;
    EXPECT_EQ(FatFile(image, "/packed/tiny.txt", &ok), "tiny");
    EXPECT_TRUE(ok) << "a resident file flagged compressed is plain data";
    std::string linked = FatFile(image, "/one/linked.bin", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(linked.size(), 5000u);
    for (const char* path : {"/two/second.bin", "/third.bin"})
        EXPECT_EQ(FatFile(image, path, &ok), linked) << path;
    EXPECT_EQ(FatListing(image).find("System Volume"), std::string::npos) << "left out as before";
}

// The index's own bitmap marks its blocks free: the walk passes over every one of them, and
// with them the 300 files of the folder.
TEST_F(ReachVolume, FolderWhoseIndexBlocksAreMarkedFreeIsRefused)
{
    std::uint64_t record = 0;
    Edit edit;
    {
        CVolumeDevice device(image);
        ASSERT_TRUE(device.Open());
        CNTFSVolume volume(&device);
        record = RecordOf(volume, {u"big"});
        ASSERT_GE(record, ntfs::kFirstFreeRecord);
        std::uint64_t offset = RecordOffset(volume, record);
        std::string raw = ReadWholeFile(image).substr(offset, volume.fileRecordSize);
        ByteView r(raw.data(), raw.size());
        for (std::size_t pos = r.u16(ntfs::kRecordFirstAttr); r.Has(pos, 8) && r.u32(pos) != ntfs::kAttrEnd;
             pos += r.u32(pos + ntfs::kAttrLength)) {
            if (r.u32(pos) == ntfs::kTypeBitmap && r.u32(pos + ntfs::kAttrLength) > 0)
                edit = {offset + pos + r.u16(pos + ntfs::kResValueOffset),
                        std::vector<unsigned char>(r.u32(pos + ntfs::kResValueLength), 0)};
            if (r.u32(pos + ntfs::kAttrLength) == 0)
                break;
        }
    }
    ASSERT_NE(edit.at, 0u);
    ASSERT_TRUE(ClearOfSectorTails(edit.at, edit.bytes.size()));
    Apply(image, edit);
    // The names the index root keeps are still reached; those of the blocks are not.
    ExpectRefused(0);

    if (std::filesystem::exists(kCli)) {
        CommandResult ls = RunCommand(ShellQuote(kCli) + " ls " + ShellQuote(image) + " 2>&1 >/dev/null");
        EXPECT_EQ(ls.status, 0) << "ls lists what it can";
        EXPECT_NE(ls.output.find("in-use records were not reached"), std::string::npos) << ls.output;
    }
}

// The root's entry for a file carries another sequence number than the file's record: it
// names a file since deleted whose record was reused.
TEST_F(ReachVolume, EntryWithAStaleSequenceNumberIsRefused)
{
    std::uint64_t record = 0;
    {
        CVolumeDevice device(image);
        ASSERT_TRUE(device.Open());
        CNTFSVolume volume(&device);
        record = RecordOf(volume, {u"stale-entry-target.txt"});
        ASSERT_GE(record, ntfs::kFirstFreeRecord);
    }
    std::string bytes = ReadWholeFile(image);
    std::string name = Utf16("stale-entry-target.txt");
    std::size_t edits = 0;
    for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
        if (at < ntfs::kFnName + ntfs::kIeKey)
            continue;
        std::size_t entry = at - ntfs::kFnName - ntfs::kIeKey;
        ByteView e(bytes.data() + entry, 8);
        if ((e.u64(0) & ntfs::kRecordNumberMask) != record)
            continue;  // the file's own $FILE_NAME, not an index entry
        ASSERT_TRUE(ClearOfSectorTails(entry + ntfs::kIeSequence, 2));
        std::uint16_t sequence = static_cast<std::uint16_t>(e.u64(0) >> 48);
        Apply(image, {entry + ntfs::kIeSequence, {static_cast<unsigned char>(sequence + 1),
                                                   static_cast<unsigned char>((sequence + 1) >> 8)}});
        ++edits;
    }
    ASSERT_EQ(edits, 1u);
    ExpectRefused(record);
}

// A file's $FILE_NAME says it lives in another folder than the one that lists it.
TEST_F(ReachVolume, FileListedFromAFolderItsNameDoesNotSayIsRefused)
{
    std::uint64_t record = 0, one = 0, two = 0;
    {
        CVolumeDevice device(image);
        ASSERT_TRUE(device.Open());
        CNTFSVolume volume(&device);
        record = RecordOf(volume, {u"one", u"wrong-parent-target.txt"});
        one = RecordOf(volume, {u"one"});
        two = RecordOf(volume, {u"two"});
        ASSERT_GE(record, ntfs::kFirstFreeRecord);
    }
    std::string bytes = ReadWholeFile(image);
    std::string name = Utf16("wrong-parent-target.txt");
    std::size_t edits = 0;
    for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
        if (at < ntfs::kFnName + ntfs::kResHeaderSize)
            continue;
        std::size_t value = at - ntfs::kFnName;
        std::size_t header = value - ntfs::kResHeaderSize;
        ByteView v(bytes.data() + header, ntfs::kResHeaderSize + 8);
        // The record's attribute, not the index key: an attribute header of type $FILE_NAME.
        if (v.u32(ntfs::kAttrType) != ntfs::kTypeFileName || (v.u64(ntfs::kResHeaderSize) & ntfs::kRecordNumberMask) != one)
            continue;
        ASSERT_TRUE(ClearOfSectorTails(value, 6));
        Edit edit {value, {}};
        for (int i = 0; i < 6; ++i)
            edit.bytes.push_back(static_cast<unsigned char>(two >> (8 * i)));
        Apply(image, edit);
        ++edits;
    }
    ASSERT_EQ(edits, 1u);
    ExpectRefused(record);
}

// Really compressed data is still refused, though the folder's compression is its only mark
// elsewhere; the tiny file beside it (resident, flagged the same) is not what stops it.
TEST_F(ReachVolume, CompressedDataIsRefused)
{
    NtfsImage packed(64, 4096);
    ASSERT_TRUE(packed.Made() && packed.Mount());
    ASSERT_TRUE(packed.Fill("mkdir p && setfattr -h -v 0x00000800 -n system.ntfs_attrib_be p && printf tiny > p/tiny.txt"
                            " && head -c 300000 /dev/urandom > p/big.bin"));
    ASSERT_TRUE(packed.Unmount());
    std::string original = ReadWholeFile(packed.image);
    RecordingProgress progress;
    auto failure = ConvertImage(packed.image, progress);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message,
              "The file 'big.bin' contain Compressed or Encrypted attribute, please remove these attributes and retry!");
    EXPECT_TRUE(ReadWholeFile(packed.image) == original);
}

}  // namespace

namespace {

// A small volume as Windows formats it: its MFT bitmap is 4,104 bytes (as on both volumes of
// tests/fixtures/windows, whose size keeps them clear of the fault), far more than the
// 16,384 records that 16 MiB could hold need. The bits past the MFT's end name no record, so
// the volume is whole: `ls` lists it without a warning, and the conversion is refused for the
// true reason, its size.
TEST(SmallWindowsVolume, LongMftBitmapIsWholeAndTheVolumeIsRefusedAsTooSmall)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, setfattr, dosfstools and mtools";
    NtfsImage small(16, 4096, "SMALL");
    ASSERT_TRUE(small.Made() && small.Mount() && small.Fill("echo hello > a.txt && mkdir b && echo x > b/c.txt") &&
                small.Unmount());
    {
        CVolumeDevice device(small.image);
        ASSERT_TRUE(device.Open());
        CNTFSVolume volume(&device);
        CFileRecord mft(&volume);
        mft.attrMask = ntfs::kMaskMft | ntfs::kMaskBitmap;
        ASSERT_TRUE(mft.ParseFileRecord(ntfs::kRecordMft) && mft.ParseAttrs());
        auto* bitmap = dynamic_cast<CAttrNonResident*>(mft.attrLists[AttrListIndex(ntfs::kTypeBitmap)].FindFirstEntry());
        ASSERT_TRUE(bitmap && bitmap->runs.Count() == 1 && bitmap->runs.Head()->clusters == 1);
        // Two clusters, 4,104 bytes: the sizes, the last VCN and the run's length byte (its
        // header 0x11 or 0x21 puts the length right after it).
        const std::size_t header = static_cast<std::size_t>(bitmap->header - mft.recordBuffer.data());
        const std::size_t runs = header + ByteView(bitmap->header, bitmap->headerLength).u16(ntfs::kNonResRunListOffset);
        ASSERT_EQ(mft.recordBuffer[runs] & 0x0F, 1);
        const std::uint64_t at = volume.mftOffset;
        std::vector<Edit> edits = {{at + header + ntfs::kNonResLastVcn, {1}},
                                   {at + header + ntfs::kNonResAllocSize, {0x00, 0x20}},
                                   {at + header + ntfs::kNonResDataSize, {0x08, 0x10}},
                                   {at + header + ntfs::kNonResDataSize + 8, {0x08, 0x10}},
                                   {at + runs + 1, {2}}};
        for (const Edit& edit : edits) {
            ASSERT_TRUE(ClearOfSectorTails(edit.at, edit.bytes.size()));
            Apply(small.image, edit);
        }
    }
    const std::string original = ReadWholeFile(small.image);
    RecordingProgress progress;
    auto failure = ConvertImage(small.image, progress);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "This volume is too small for FAT32, which needs at least 65,525 clusters (about 33 MB).");
    EXPECT_TRUE(ReadWholeFile(small.image) == original);
    if (std::filesystem::exists(kCli)) {
        CommandResult ls = RunCommand(ShellQuote(kCli) + " ls " + ShellQuote(small.image) + " 2>&1");
        EXPECT_EQ(ls.status, 0) << ls.output;
        EXPECT_NE(ls.output.find("c.txt"), std::string::npos) << ls.output;
        EXPECT_EQ(ls.output.find("incomplete"), std::string::npos) << ls.output;
        EXPECT_EQ(ls.output.find("not reached"), std::string::npos) << ls.output;
    }
}

}  // namespace
