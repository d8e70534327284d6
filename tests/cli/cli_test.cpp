// quorvex-cli as scripts use it: exit codes, where messages go, and that refusals, dry runs and
// declined questions write nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/cli_run.h"
#include "support/command.h"
#include "support/fat_judge.h"
#include "support/loop_device.h"
#include "support/ntfs_image.h"

namespace {

// Opening at the end makes tellg() the file's size, so one read fetches it all. The path must name
// a file that can be opened: on a failed open tellg() gives -1, and a string of that size throws.
std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string b(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(b.data(), static_cast<std::streamsize>(b.size()));
    return b;
}

// Each row runs one command line. Exit 2 means the command line itself was wrong, exit 3 that it
// was understood but the volume could not be opened. The "-x.img" rows show the difference: a
// leading dash is read as an option and gives 2, while after "--" the same word is a file name and
// gets as far as the failed open, 3.
TEST(Cli, UsageErrorsAndMissingVolumes)
{
    struct Case {
        const char* args;
        int status;
        const char* err;
    } cases[] = {
        {"", 2, "usage:"},
        {"frobnicate x", 2, "unknown command"},
        {"convert", 2, "usage: quorvex-cli convert"},
        {"convert --partition zero x.img", 2, "usage: quorvex-cli convert"},
        {"convert a.img b.img", 2, "usage: quorvex-cli convert"},
        {"convert --yes /nonexistent/volume.img", 3, "cannot open '/nonexistent/volume.img'"},
        {"convert --yes -x.img", 2, "usage: quorvex-cli convert"},
        {"convert --yes -- -x.img", 3, "cannot open '-x.img'"},
        {"ls -- -x.img", 3, "cannot open '-x.img'"},
        {"to-ntfs -- -x.img", 3, "cannot open '-x.img'"},
    };
    for (const Case& c : cases) {
        CliRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        // Errors belong on stderr alone, so a script that captures stdout never takes a message
        // for data.
        EXPECT_EQ(r.out, "") << c.args;
    }
}

// A normal user can open no volume: the list says that it needs root instead of showing an
// empty table, and ends as "no volume".
TEST(Cli, ListingAsANormalUserSaysItNeedsRoot)
{
    // Only root can have setpriv switch to another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run it as another user";
    // Cli() would start the program as the current user, so the command is built here with setpriv
    // in front. Clearing the groups matters too, since a group kept from root could still give
    // access to devices. With 2>&1 the message and any table end up in the one string searched
    // below.
    const CommandResult r =
        RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " + ShellQuote(kCli) + " list 2>&1");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.output.find("listing volumes needs administrator rights"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("DIRECTION"), std::string::npos) << r.output;
}

// A long label widens its column: every row's device and file system start where the header's
// VOLUME and FILE SYSTEM do.
TEST(Cli, ListKeepsItsColumnsAlignedForALongLabel)
{
    if (::geteuid() != 0 || !CanMakeLoopDevices() || !HasProgram("mkntfs"))
        GTEST_SKIP() << "needs root, loop devices and mkntfs";
    const std::string label = "A label of sixty characters that is longer than any column!";
    NtfsImage image(8, 4096, label);
    ASSERT_TRUE(image.Made());
    // Declared after the image, so it is destroyed before the image it was made from.
    LoopDevice loop(image.image);
    ASSERT_TRUE(loop.Made());
    const CliRun r = Cli("list");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string header, line, row;
    std::getline(lines, header);
    // The machine's other volumes may be listed as well. The space after the path keeps /dev/loop1
    // from matching the row of /dev/loop10.
    while (std::getline(lines, line))
        if (line.find(loop.path + " ") != std::string::npos)
            row = line;
    ASSERT_FALSE(row.empty()) << r.out;
    EXPECT_EQ(row.find(loop.path), header.find("VOLUME"));
    EXPECT_EQ(row.find(label), header.find("LABEL"));
    // The search starts behind the label, so an earlier "NTFS " in the row is not mistaken for the
    // file system column.
    EXPECT_EQ(row.find("NTFS ", row.find(label) + label.size()), header.find("FILE SYSTEM")) << r.out;
}

TEST(Cli, ConvertAsksRefusesDryRunsAndConverts)
{
    if (!CanMakeNtfsImages() || !CanJudgeFat())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    NtfsImage image(40, 4096, "CLI");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill("echo hello > a.txt; mkdir d; head -c 70000 /dev/urandom > d/b.bin"));
    ASSERT_TRUE(image.Unmount());
    std::string original = Bytes(image.image);
    std::string target = ShellQuote(image.image);

    // Without --yes it shows the volume and asks; no answer (or "n") is No.
    for (const char* answer : {"", "n\n"}) {
        // The answer is the program's standard input; the empty one is end of input at once, as
        // when a script runs it with nothing to read.
        CliRun r = Cli("convert " + target, answer);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Cluster size:      4096 bytes (NTFS) -> "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Convert this volume to FAT32 in place? [y/N]"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    }
    // Standard input is empty here too, which the question above takes as No with exit 1, so exit
    // 0 also shows that a dry run does not ask.
    CliRun dry = Cli("convert --dry-run " + target);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("Dry run: nothing was written."), std::string::npos);
    EXPECT_NE(dry.out.find("Files:             2"), std::string::npos) << dry.out;
    // One comparison covers both declined runs and the dry run. It stops the test on a difference,
    // because the conversion below must start from the untouched volume, and it uses == inside
    // ASSERT_TRUE so that a failure does not print two whole images.
    ASSERT_TRUE(Bytes(image.image) == original);

    CliRun yes = Cli("convert " + target, "y\n");
    EXPECT_EQ(yes.status, 0) << yes.err;
    // Not a terminal: one line per status.
    EXPECT_NE(yes.err.find("\nConverting NTFS to FAT32 is successful.\n"), std::string::npos) << yes.err;
    EXPECT_EQ(FsckProblems(image.image), "");
    EXPECT_EQ(FatFile(image.image, "/a.txt"), "hello\n");

    // Now FAT32: refused with the reason on stderr, unchanged.
    std::string converted = Bytes(image.image);
    // With --yes there is no question to decline, so exit 1 can only come from the refusal.
    CliRun again = Cli("convert --yes " + target);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("This volume is not NTFS"), std::string::npos) << again.err;
    EXPECT_TRUE(Bytes(image.image) == converted);
}

// Windows' hidden system folder is left behind; with its shadow copies (the previous versions
// of files) it can be large, so every list of what is not kept names it with its size. A folder
// of that name that is neither hidden nor system is converted like any other.
TEST(Cli, SystemVolumeInformationIsNamedWithItsSizeInWhatIsNotKept)
{
    if (!CanMakeNtfsImages() || !CanJudgeFat() || !HasProgram("setfattr"))
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, setfattr, dosfstools and mtools";
    NtfsImage image(40, 4096, "SVI");
    ASSERT_TRUE(image.Made() && image.Mount());
    // "set -e" makes a failed step end the script there. Only the top folder gets the attributes
    // from setfattr; the one under "sub" has the same name but stays an ordinary folder, and the
    // checks below rely on that contrast.
    ASSERT_TRUE(image.Fill(R"(
        set -e
        svi='System Volume Information'
        mkdir -p "$svi/SPP" "sub/$svi"
        head -c 3000000 /dev/urandom > "$svi/{3808876b-c176-4e48-b7ae-04046e6cc752}{3808876b-c176-4e48-b7ae-04046e6cc752}"
        head -c 76 /dev/urandom > "$svi/IndexerVolumeGuid"
        head -c 1000 /dev/urandom > "$svi/SPP/x"
        ln "$svi/SPP/x" "$svi/SPP/second name"
        setfattr -n system.ntfs_attrib_be -v 0x00000016 "$svi"
        echo kept > "sub/$svi/kept.txt"
        echo hello > a.txt
    )"));
    ASSERT_TRUE(image.Unmount());
    const std::string original = Bytes(image.image);
    const std::string target = ShellQuote(image.image);
    // 3,000,000 + 76 + 1,000 bytes, the linked file once.
    const std::string notKept = "/System Volume Information: Windows' system folder, with its restore points and shadow "
                                "copies (previous versions of files), 2.9 MiB";

    // The order matters: the first three runs must leave the volume as it was, and the last
    // converts it, after which it is no longer NTFS and the others would be refused.
    struct Case {
        const char* args;
        const char* answer;
        bool onStdout;
        std::string expected;
    } cases[] = {
        {"convert --dry-run ", "", true, "Not kept on FAT32: " + notKept + "\n"},
        {"convert --dry-run --json ", "", true, "\"notKept\": [\"" + notKept + "\"]"},
        {"convert ", "n\n", false, "Not kept on FAT32: " + notKept + "\n"},  // the confirmation
        {"convert --yes ", "", true, "Not kept on FAT32: " + notKept + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = Cli(c.args + target, c.answer);
        const std::string& text = c.onStdout ? r.out : r.err;
        // The size is 3,001,076 / 1,048,576 = 2.86, shown with one decimal as 2.9 MiB.
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_EQ(text.find("sub/System Volume Information"), std::string::npos) << text;
        // Made a std::string because comparing two const char* would compare addresses, not text.
        if (std::string(c.args) != "convert --yes ") {
            EXPECT_TRUE(Bytes(image.image) == original);
        }
    }
    EXPECT_EQ(FsckProblems(image.image), "");
    EXPECT_EQ(FatFile(image.image, "/sub/System Volume Information/kept.txt"), "kept\n");
    // "::/" is the root in mtools paths, so the folder kept under "::/sub" does not match.
    EXPECT_EQ(FatListing(image.image).find("::/System Volume Information"), std::string::npos);
}

TEST(Cli, APartitionOfAnMbrDiskImageGetsTheFat32Type)
{
    if (!CanMakeNtfsImages() || !CanJudgeFat() || !HasProgram("sfdisk") || !HasProgram("fdisk"))
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools, mtools and util-linux";
    NtfsImage image(40, 4096, "PART");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill("echo in a partition > p.txt"));
    ASSERT_TRUE(image.Unmount());
    // A disk: an MBR whose one NTFS partition starts at sector 2048, the volume copied there.
    const std::string disk = image.dir + "/disk.img";
    // A MiB holds 2048 sectors of 512 bytes, so the 40 MiB volume takes 81920.
    const std::string sectors = std::to_string(40 * 2048);
    // Sector 2048 is 1 MiB into the disk, hence seek=1 with 1 MiB blocks and 41M in all. notrunc
    // keeps dd from cutting the disk file short, and sparse may skip zero blocks because the file
    // made by truncate already reads as zeros there.
    ASSERT_EQ(RunCommand("truncate -s 41M " + ShellQuote(disk) + " && echo 'start=2048, size=" + sectors +
                         ", type=7' | sfdisk -q " + ShellQuote(disk) + " >/dev/null 2>&1 && dd if=" +
                         ShellQuote(image.image) + " of=" + ShellQuote(disk) +
                         " bs=1M seek=1 conv=notrunc,sparse status=none")
                  .status,
              0);

    CliRun r = Cli("convert --yes --partition 1 " + ShellQuote(disk));
    ASSERT_EQ(r.status, 0) << r.err;
    // The MBR's partition table starts at byte 446 and an entry's type is its byte 4, so this is
    // byte 450, which sfdisk had set to 7.
    EXPECT_EQ(static_cast<unsigned char>(Bytes(disk)[446 + 4]), 0x0C);
    EXPECT_NE(RunCommand("fdisk -l " + ShellQuote(disk)).output.find("W95 FAT32 (LBA)"), std::string::npos);
    const std::string volume = image.dir + "/volume-after.img";
    // Copies the partition back out, the reverse of the dd above, so the FAT checks get a file
    // that begins with the volume itself.
    ASSERT_EQ(RunCommand("dd if=" + ShellQuote(disk) + " of=" + ShellQuote(volume) + " bs=1M skip=1 count=40 status=none").status, 0);
    EXPECT_EQ(FsckProblems(volume), "");
    EXPECT_EQ(FatFile(volume, "/p.txt"), "in a partition\n");
}

}  // namespace
