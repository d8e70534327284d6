// Real NTFS volumes made by mkntfs and filled through ntfs-3g, converted in place, then judged
// by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <set>

#include <cstdlib>
#include <fstream>
#include <map>

#include "support/conversion_support.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

// Builds scratch NTFS images, runs ConvertImage on them and compares the result with what was
// there before. Where a test needs files, the order is fixed: make the image, mount it, fill it,
// take the contents by path, unmount it, and only then read or convert the raw image. ConvertImage
// returns an empty optional when a conversion or dry run goes through and a failure with a message
// otherwise, so EXPECT_FALSE on its result means it worked. Checks that nothing was written
// compare the whole image before and after. The tests share the UTC fixture, and CanRun lets them
// skip where a tool or right is missing.
bool CanRun()
{
    // setfattr is asked for separately because the first test uses it to set DOS names and to add
    // a named stream.
    return CanMakeNtfsImages() && CanJudgeFat() && HasProgram("setfattr");
}

// Pins the process to UTC for one test and puts the old zone back afterwards, so FAT's local times
// can be compared with fixed text on a machine in any zone.
class UtcZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // Copied into a string before setenv runs, since the pointer from getenv may not outlive a
        // change to the variable. An empty optional means TZ was not set at all, which differs
        // from a TZ set to an empty text.
        saved = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override
    {
        // A TZ that was unset has to be removed again rather than set to an empty value, which the
        // C library reads as a zone of its own. The tzset that follows makes the library take up
        // the restored value.
        if (saved)
            ::setenv("TZ", saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> saved;
};

using Conversion = UtcZone;

TEST_F(Conversion, EveryFileSurvivesByteForByteAndTheVolumeIsCleanFat32)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, setfattr, dosfstools and mtools";
    NtfsImage image(64, 4096, "TRIP");
    ASSERT_TRUE(image.Made() && image.Mount());
    // The names try the edges of FAT's long names: one directory entry holds 13 characters, so
    // exactly13char fills one and fourteen_chars needs a second. The hard links matter because FAT
    // has none, so every linked name has to come out as a file with its own data.
    ASSERT_TRUE(image.Fill(R"(
        set -e
        head -c 100 /dev/urandom > README.TXT
        setfattr -n system.ntfs_dos_name -v README.TXT README.TXT
        head -c 12345 /dev/urandom > 'Mixed Case Name.txt'
        setfattr -n system.ntfs_dos_name -v MIXEDC~1.TXT 'Mixed Case Name.txt'
        head -c 10 /dev/urandom > exactly13char
        head -c 10 /dev/urandom > fourteen_chars
        head -c 333 /dev/urandom > 'Ünïcödé – naïve.txt'
        head -c 5000 /dev/urandom > '日本語のファイル名.dat'
        : > empty.bin
        head -c 1 /dev/urandom > one.bin
        head -c 1000000 /dev/urandom > million.bin
        mkdir -p 'sub dir/deeper' 'empty dir'
        head -c 42 /dev/urandom > 'sub dir/deeper/leaf.txt'
        mkdir one two small
        head -c 300000 /dev/urandom > one/original.bin
        ln one/original.bin 'two/second name.bin'
        ln one/original.bin one/third.bin
        head -c 50 /dev/urandom > small/orig.txt
        ln small/orig.txt small/link.txt
        setfattr -n user.extra -v hello README.TXT
        touch -d '2021-03-04 05:06:08 UTC' million.bin
    )"));
    // Taken while the volume is still mounted; the raw copy below waits for the unmount, so that
    // ntfs-3g has written out everything it held back.
    auto before = MountedContents(image.mountPoint);
    ASSERT_TRUE(image.Unmount());
    std::string original = ReadWholeFile(image.image);

    // A dry run and a refused confirmation write nothing.
    RecordingProgress dry;
    ConversionSummary summary;
    ConversionOptions plan;
    plan.dryRun = true;
    plan.summary = &summary;
    EXPECT_FALSE(ConvertImage(image.image, dry, plan));
    EXPECT_EQ(summary.label, "TRIP");
    // Names are counted, not distinct data: nine files in the root, leaf.txt, three names for
    // original.bin and two for orig.txt make 15.
    EXPECT_EQ(summary.files, 15u);
    EXPECT_EQ(summary.ntfsClusterBytes, 4096u);
    EXPECT_LE(summary.fatClusterBytes, 4096u);
    // ntfs-3g stores the attribute user.extra as a named stream of README.TXT. It is the one thing
    // here FAT cannot hold, so the plan must list it and nothing else; the DOS names set above
    // must not appear.
    ASSERT_EQ(summary.dropped.size(), 1u);
    EXPECT_NE(summary.dropped[0].find("/README.TXT: alternate data stream 'extra'"), std::string::npos);
    ConversionOptions declined;
    declined.confirm = [](const ConversionSummary&) { return false; };
    RecordingProgress no;
    // A declined confirmation comes back as a failure with a fixed message, unlike the dry run,
    // which returns none.
    auto cancelled = ConvertImage(image.image, no, declined);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->message, kCancelledMessage);
    // The comparison sits inside ASSERT_TRUE so that a mismatch does not print two 64 MiB strings.
    // The real conversion below also relies on this image being unchanged.
    ASSERT_TRUE(ReadWholeFile(image.image) == original) << "a dry run or a declined conversion wrote";

    RecordingProgress progress;
    auto failure = ConvertImage(image.image, progress);
    ASSERT_FALSE(failure) << failure->message;

    EXPECT_EQ(FsckProblems(image.image), "");
    EXPECT_EQ(FatLabel(image.image), "TRIP");
    for (const auto& [path, bytes] : before) {
        bool ok = false;
        // The ok flag tells a file that could not be read from one that is empty; without it a
        // lost empty.bin would compare equal to its zero bytes.
        std::string got = FatFile(image.image, path, &ok);
        EXPECT_TRUE(ok && got == bytes) << path;
    }
    // Folders are looked up by name because 'empty dir' has no file whose bytes could show that it
    // survived.
    std::string listing = FatListing(image.image);
    for (const char* dir : {"::/empty dir", "::/sub dir/deeper"})
        EXPECT_NE(listing.find(dir), std::string::npos) << listing;
    // The times FAT keeps are local times; with TZ=UTC they read back as written.
    std::string dirText = RunCommand(MtoolsEnv() + "mdir -i " + ShellQuote(image.image) + " ::/million.bin").output;
    EXPECT_NE(dirText.find("2021-03-04   5:06"), std::string::npos) << dirText;

    // The bar: every step's text in order, never backwards, from 0 to 1.
    EXPECT_EQ(progress.texts, (std::vector<std::string> {"Initialize NTFS directory struct...",
                                                          "Start to Calculate converting space...",
                                                          "Is converting NTFS to FAT32...",
                                                          "Process the Fat Table in the FAT32.",
                                                          "Converting NTFS to FAT32 is successful."}));
    // Has to be an ASSERT: front() and back() below are undefined on an empty list.
    ASSERT_FALSE(progress.steps.empty());
    EXPECT_EQ(progress.steps.front().fraction, 0.0f);
    EXPECT_EQ(progress.steps.back().fraction, 1.0f);
    // Starts at 1 so that each step has one before it. Equal neighbours pass; only a step back
    // fails.
    for (std::size_t i = 1; i < progress.steps.size(); ++i)
        EXPECT_LE(progress.steps[i - 1].fraction, progress.steps[i].fraction) << "step " << i;
    // The scan, the write phase and the commit (flushes, FATs, read-back) each move the bar
    // within their own stretch: several values under each text.
    for (const char* text : {"Initialize NTFS directory struct...", "Is converting NTFS to FAT32...",
                             "Process the Fat Table in the FAT32."}) {
        // A set keeps distinct fractions, so repeating one value many times under a text does not
        // count as movement.
        std::set<float> seen;
        for (const auto& s : progress.steps)
            if (s.text == text)
                seen.insert(s.fraction);
        EXPECT_GE(seen.size(), 3u) << text;
    }
}

// Windows makes NTFS clusters of up to 2 MiB: its boot sector's byte above 0x80 is a negative
// power of two (0xF4 is 2^12 sectors). FAT32's clusters are at most 64 KiB, so each NTFS
// cluster becomes several FAT32 clusters and no data moves.
struct LargeCluster {
    // GoogleTest finds this by argument type and prints the cluster size in failure messages
    // instead of the raw bytes of the struct.
    friend void PrintTo(const LargeCluster& c, std::ostream* os) { *os << c.clusterBytes; }
    std::uint32_t clusterBytes;
    // Read as a signed byte it is minus the exponent: 0xF8 is -8, so 2^8 sectors of 512 bytes make
    // 128 KiB; 0xF4 is -12, so 2^12 sectors make 2 MiB.
    unsigned char bootByte;  // what mkntfs writes at 0x0D, as Windows does
};

class LargeClusters : public UtcZone, public ::testing::WithParamInterface<LargeCluster> {};

TEST_P(LargeClusters, EachNtfsClusterBecomesSeveralFat32ClustersAndEveryFileStays)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, setfattr, dosfstools and mtools";
    const LargeCluster& c = GetParam();
    NtfsImage image(96, c.clusterBytes, "BIG");
    ASSERT_TRUE(image.Made() && image.Mount());
    // Files that span clusters, end inside one, and one in two pieces with another between.
    ASSERT_TRUE(image.Fill(R"(
        set -e
        head -c 5000001 /dev/urandom > spans.bin
        head -c 100 /dev/urandom > small.txt
        mkdir -p 'a folder/deeper'
        for i in $(seq 1 6); do head -c $((i * 997)) /dev/urandom > "a folder/f$i"; done
        for i in $(seq 1 40); do echo "note $i" > "a folder/note $i.txt"; done
        head -c 3000000 /dev/urandom > 'a folder/deeper/piece.bin'
        head -c 2500000 /dev/urandom > between.bin
        head -c 2000000 /dev/urandom >> 'a folder/deeper/piece.bin'
        rm between.bin
    )"));
    auto before = MountedContents(image.mountPoint);
    ASSERT_TRUE(image.Unmount());
    // Confirms that mkntfs really used the negative form; otherwise the test could pass without
    // reaching that way of reading the byte.
    ASSERT_EQ(static_cast<unsigned char>(ReadWholeFile(image.image).at(0x0D)), c.bootByte);

    RecordingProgress dry;
    ConversionSummary summary;
    ConversionOptions plan;
    plan.dryRun = true;
    plan.summary = &summary;
    auto planned = ConvertImage(image.image, dry, plan);
    ASSERT_FALSE(planned) << planned->message;
    EXPECT_EQ(summary.ntfsClusterBytes, c.clusterBytes);
    EXPECT_LE(summary.fatClusterBytes, 64u * 1024);
    // With FAT32 clusters of at most 64 KiB, a 128 KiB cluster splits into two or more and a 2 MiB
    // one into 32 or more. Existing data therefore already starts on a FAT cluster boundary.
    EXPECT_EQ(summary.clustersToMove, 0u);

    RecordingProgress progress;
    auto failure = ConvertImage(image.image, progress);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(FsckProblems(image.image), "");
    for (const auto& [path, bytes] : before) {
        bool ok = false;
        std::string got = FatFile(image.image, path, &ok);
        EXPECT_TRUE(ok && got == bytes) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, LargeClusters,
                         ::testing::Values(LargeCluster {128 * 1024, 0xF8}, LargeCluster {2 * 1024 * 1024, 0xF4}),
                         [](const ::testing::TestParamInfo<LargeCluster>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ; these come out as 128KiB and 2048KiB.
                             return std::to_string(info.param.clusterBytes / 1024) + "KiB";
                         });

// The sectors-per-cluster byte as Windows reads it, on copies of one 2 MiB-cluster volume: a
// size Windows does not make (ntfs-3g refuses it too) is no NTFS volume to convert.
TEST_F(Conversion, TheClusterByteIsReadAsWindowsReadsIt)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, setfattr, dosfstools and mtools";
    NtfsImage image(40, 2 * 1024 * 1024, "BYTE");
    ASSERT_TRUE(image.Made());
    const std::string original = ReadWholeFile(image.image);
    // Values up to 0x80 are a plain sector count, so 0x03 means three sectors, which is not a
    // power of two. The refusal is compared as a whole message, not as a part of one.
    struct Case {
        unsigned char byte;
        const char* refusal;  // empty: planned
    } cases[] = {
        {0xF4, ""},  // 2^12 sectors: what mkntfs wrote
        {0xF3, "This volume is not NTFS, or its boot sector is damaged; it cannot be converted to FAT32."},  // 4 MiB
        {0x81, "This volume is not NTFS, or its boot sector is damaged; it cannot be converted to FAT32."},  // 2^127
        {0x03, "This volume is not NTFS, or its boot sector is damaged; it cannot be converted to FAT32."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        // Each case starts from the original bytes, so only the byte at 0x0D differs and no
        // earlier patch carries over.
        std::string patched = original;
        patched[0x0D] = static_cast<char>(c.byte);
        std::ofstream(image.image, std::ios::binary) << patched;
        RecordingProgress progress;
        ConversionOptions plan;
        plan.dryRun = true;
        auto failure = ConvertImage(image.image, progress, plan);
        // No failure is turned into an empty text, so one comparison covers both the planned case
        // and the refusals.
        EXPECT_EQ(failure ? failure->message : "", c.refusal);
        EXPECT_TRUE(ReadWholeFile(image.image) == patched);
    }
}

TEST_F(Conversion, AnNtfsLabelBecomesALabelFatCanHold)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, setfattr, dosfstools and mtools";
    // NTFS names a volume with characters a FAT label may not hold; fsck.fat and other systems
    // refuse a label with them, so they become "_". A NUL is what a damaged name leaves.
    const struct {
        // A counted string is needed for the name with a NUL inside: built from the bare literal
        // it would end after "MUT", while the length 5 keeps the NUL and the N.
        std::u16string ntfs;
        const char* fat;  // as mlabel shows it
    } cases[] = {
        {u"My.Pics", "My_Pics"},
        {u"a+b=c", "a_b_c"},
        {std::u16string(u"MUT\0N", 5), "MUT_N"},
        {u"Fotos 2024", "Fotos 2024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fat);
        // The placeholder label has eleven characters, as many as a FAT label holds, and is
        // unusual enough to be found by searching the raw image.
        NtfsImage image(40, 4096, "QVXLABELQVX");
        ASSERT_TRUE(image.Made());
        {
            // The name in $Volume's $VOLUME_NAME, padded to the eleven characters mkntfs wrote.
            std::string bytes = ReadWholeFile(image.image);
            // NTFS keeps names as UTF-16 with the low byte first, so each letter of the
            // placeholder is followed by a zero byte: 22 bytes to search for.
            std::string from;
            for (char ch : std::string("QVXLABELQVX"))
                from += std::string {ch, '\0'};
            std::string to;
            std::u16string name = c.ntfs;
            // Both names must be the same length, or the replacement would shift every byte after
            // it and the stored attribute length would no longer fit. "a+b=c" gets six spaces.
            name.resize(11, u' ');
            for (char16_t ch : name) {
                to += static_cast<char>(ch & 0xFF);
                to += static_cast<char>(ch >> 8);
            }
            // Record 3 and its mirror both hold the name; the boot sector holds none.
            for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
                bytes.replace(at, to.size(), to);
            std::ofstream(image.image, std::ios::binary) << bytes;
        }
        RecordingProgress progress;
        auto failure = ConvertImage(image.image, progress);
        ASSERT_FALSE(failure) << failure->message;
        EXPECT_EQ(FsckProblems(image.image), "");
        const CommandResult shown = RunCommand("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + ShellQuote(image.image) + " ::");
        std::string expected = c.fat;
        // mlabel shows the label at its full eleven characters, so "MUT_N" is expected with six
        // spaces behind it.
        expected.resize(11, ' ');
        EXPECT_EQ(shown.output, " Volume label is " + expected + "\n");
    }
}

struct Refusal {
    friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
    // Doubles as the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::uint64_t sizeMiB;
    const char* fill;
    const char* message;  // a part of the refusal the user sees
};

class Refused : public UtcZone, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, BeforeAnyWrite)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, setfattr, dosfstools and mtools";
    const Refusal& c = GetParam();
    NtfsImage image(c.sizeMiB, 4096);
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill(c.fill));
    ASSERT_TRUE(image.Unmount());
    // Read after the unmount; an earlier copy could differ from the image merely because ntfs-3g
    // had not finished writing.
    std::string original = ReadWholeFile(image.image);
    RecordingProgress progress;
    auto failure = ConvertImage(image.image, progress);
    ASSERT_TRUE(failure) << "converted although it should have been refused";
    // The cause is checked as well as the text, so a run that broke down for some other reason
    // does not pass as a refusal.
    EXPECT_EQ(failure->cause, FailureCause::kRefused);
    EXPECT_NE(failure->message.find(c.message), std::string::npos) << failure->message;
    EXPECT_TRUE(ReadWholeFile(image.image) == original) << "the refused volume was changed";
}

// The two names that differ in case can be made because ntfs-3g treats them as different files.
// The last volume is too small by count: FAT32 needs at least 65,525 clusters, about 32 MiB even
// at 512 bytes each, and 24 MiB has only 49,152 sectors. The other cases use 64 MiB so that size
// is not what stops them.
INSTANTIATE_TEST_SUITE_P(
    Volumes, Refused,
    ::testing::Values(
        Refusal {"NamesDifferingOnlyInCase", 64, "echo a > Notes.txt; echo b > NOTES.TXT",
                 "differ only in letter case; FAT32 cannot hold both in one folder"},
        Refusal {"NameWithACharacterFatLacks", 64, "mkdir d; echo a > 'd/what?.txt'",
                 "The name of '/d/what?.txt' cannot be kept on FAT32"},
        Refusal {"NameEndingInADot", 64, "echo a > 'trailing.'", "The name of '/trailing.' cannot be kept"},
        Refusal {"HibernatedWindows", 64, "printf 'HIBR' > hiberfil.sys; head -c 8192 /dev/zero >> hiberfil.sys",
                 "Windows left this volume hibernated"},
        Refusal {"TooSmallForFat32", 24, "echo a > a.txt", "This volume is too small for FAT32"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
