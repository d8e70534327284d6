// FAT to NTFS end to end, through quorvex-to-ntfs and quorvex-cli to-ntfs: volumes mkfs.fat and
// mtools made, converted, then judged by others: ntfs-3g mounts them and every file is there
// byte for byte with its name, time and attributes; The Sleuth Kit lists the same tree;
// ntfsfix finds nothing wrong. Refusals leave the image byte for byte as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "support/cli_run.h"
#include "support/command.h"
#include "support/fat_image.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kConverter = std::string(QUORVEX_BINARY_DIR) + "/src/app/quorvex-to-ntfs";

// Runs the converter with `answer` on its standard input; stdout and stderr together, as the
// wizard's text box gets them.
CliRun Converter(const std::string& args, const std::string& answer)
{
    const CommandResult r = RunCommand("printf %s " + ShellQuote(answer) + " | TZ=UTC " + ShellQuote(kConverter) + " " +
                                       args + " 2>&1");
    return {r.status, r.output, ""};
}

bool Root()
{
    return ::geteuid() == 0;
}

// Mounts the NTFS volume read-only with ntfs-3g while it lives.
class NtfsMount {
public:
    explicit NtfsMount(const std::string& image, const std::string& where) : point(where)
    {
        fs::create_directories(point);
        mounted = RunCommand("ntfs-3g -o ro " + ShellQuote(image) + " " + ShellQuote(point) + " 2>&1").status == 0;
    }
    ~NtfsMount()
    {
        if (mounted)
            RunCommand("umount " + ShellQuote(point));
    }
    NtfsMount(const NtfsMount&) = delete;
    NtfsMount& operator=(const NtfsMount&) = delete;
    std::string point;
    bool mounted = false;
};

// What others say of a converted volume: empty when all is well.
std::string JudgeNtfs(const std::string& image, const fs::path& source, const std::vector<SampleFile>& files,
                      const std::string& mountPoint)
{
    std::string faults;
    const CommandResult fix = RunCommand("ntfsfix --no-action " + ShellQuote(image) + " 2>&1");
    if (fix.status != 0 || fix.output.find("BAD") != std::string::npos || fix.output.find("rror") != std::string::npos)
        faults += "ntfsfix: " + fix.output + "\n";
    NtfsMount mount(image, mountPoint);
    if (!mount.mounted)
        return faults + "ntfs-3g does not mount it\n";
    const CommandResult diff = RunCommand("diff -r " + ShellQuote(source.string()) + " " + ShellQuote(mountPoint) + " 2>&1");
    if (diff.status != 0)
        faults += "diff -r: " + diff.output + "\n";
    for (const SampleFile& f : files) {
        const fs::path on = fs::path(mountPoint) / f.path;
        if (fs::last_write_time(on) != fs::last_write_time(source / f.path))
            faults += f.path + ": another modification time\n";
        const std::string attrs =
            RunCommand("getfattr --only-values -n system.ntfs_attrib_be " + ShellQuote(on.string()) + " 2>/dev/null | od -An -tx1 | tr -d ' \\n'")
                .output;
        const int bits = attrs.size() == 8 ? std::stoi(attrs, nullptr, 16) : -1;
        const int wanted = (f.attributes.find('r') != std::string::npos ? 1 : 0) |
                           (f.attributes.find('h') != std::string::npos ? 2 : 0) |
                           (f.attributes.find('s') != std::string::npos ? 4 : 0);
        if (bits < 0 || (bits & 7) != wanted)
            faults += f.path + ": attributes " + attrs + "\n";
    }
    // The Sleuth Kit walks the same tree: every file by its name.
    const std::string listed = RunCommand("fls -r -p " + ShellQuote(image)).output;
    for (const SampleFile& f : files)
        if (listed.find("\t" + f.path + "\n") == std::string::npos)
            faults += "fls does not list " + f.path + "\n";
    return faults;
}

TEST(ToNtfs, UsageAndVolumesItWillNotTouch)
{
    TempDir dir("qvx-to-ntfs");
    const std::string blank = dir.path + "/blank.img";
    std::ofstream(blank, std::ios::binary) << std::string(1 << 20, '\0');
    const struct {
        std::string args;
        int status;
        const char* err;
    } cases[] = {
        {"to-ntfs", 2, "usage: quorvex-cli to-ntfs"},
        {"to-ntfs --force x.img", 2, "usage: quorvex-cli to-ntfs"},
        {"to-ntfs a.img b.img", 2, "usage: quorvex-cli to-ntfs"},
        {"to-ntfs --yes /nonexistent/volume.img", 3, "cannot open '/nonexistent/volume.img'"},
        {"to-ntfs --yes " + ShellQuote(blank), 1, "is not a FAT12, FAT16 or FAT32 volume"},
    };
    for (const auto& c : cases) {
        CliRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
    for (const std::string args : {"", "--partition", "--bogus x.img", "a.img b.img"})
        EXPECT_EQ(Converter(args, "").status, 2) << args;
    EXPECT_EQ(Converter(ShellQuote(blank), "\n").status, 1);
    EXPECT_EQ(ReadWholeFile(blank), std::string(1 << 20, '\0'));
}

// A sample of layouts: every FAT width, clusters from 512 bytes to 64 KiB, data areas on and
// off the 4 KiB grid, a label and none; through the program and through quorvex-cli.
TEST(ToNtfs, ConvertsEveryFileInPlace)
{
    if (!Root())
        GTEST_SKIP() << "ntfs-3g needs root here";
    const struct {
        FatLayout layout;
        bool throughCli;
        std::uint32_t ntfsCluster;  // what the converter must choose
    } cases[] = {
        {{"FAT12, 512-byte clusters, a label", 12, 1, 2048, true, 0, "SMALL"}, false, 512},
        {{"FAT12, 64 KiB clusters, misaligned", 12, 128, 64 * 1024, false, 3, ""}, true, 512},
        {{"FAT16, 2 KiB clusters", 16, 4, 20480, true, 0, "MEDIUM"}, false, 2048},
        {{"FAT32, 4 KiB clusters, a label", 32, 8, 260 * 1024, true, 0, "My Photos"}, false, 4096},
        {{"FAT32, 8 KiB clusters, odd reserved", 32, 16, 520 * 1024, false, 33, ""}, true, 512},
    };
    TempDir dir("qvx-to-ntfs");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout.name);
        const std::string image = dir.path + "/fat.img";
        ASSERT_TRUE(MakeFatVolume(image, c.layout));
        const fs::path source = fs::path(dir.path) / "source";
        const std::vector<SampleFile> files =
            WriteSampleTree(image, source, 512u * static_cast<std::uint32_t>(c.layout.sectorsPerCluster));
        ASSERT_FALSE(files.empty());
        const std::string expected = "NTFS cluster size: " + std::to_string(c.ntfsCluster) + " bytes";
        if (c.throughCli) {
            const CliRun dry = Cli("to-ntfs --dry-run " + ShellQuote(image));
            EXPECT_EQ(dry.status, 0) << dry.err;
            EXPECT_NE(dry.out.find("-> " + std::to_string(c.ntfsCluster) + " bytes (NTFS)"), std::string::npos) << dry.out;
            const CliRun r = Cli("to-ntfs --yes " + ShellQuote(image));
            ASSERT_EQ(r.status, 0) << r.err;
            // The verdict is said once, whoever says it.
            const std::string verdict = "Converting FAT to NTFS is successful.";
            const std::size_t first = r.err.find(verdict);
            EXPECT_NE(first, std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(verdict, first + 1), std::string::npos) << r.err;
        } else {
            // The label typed differs in case only: the system converter accepts that too.
            std::string answer = c.layout.label;
            for (char& ch : answer)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            const CliRun r = Converter(ShellQuote(image), answer + "\n");
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Enter the current volume label for"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("100 percent completed."), std::string::npos) << r.out;
        }
        EXPECT_EQ(JudgeNtfs(image, source, files, dir.path + "/mnt"), "");
        if (*c.layout.label) {
            const CommandResult label = RunCommand("ntfslabel --force " + ShellQuote(image) + " 2>/dev/null");
            EXPECT_EQ(label.output, std::string(c.layout.label) + "\n");
        }
        // A second run finds NTFS and has nothing left to do.
        const CliRun again = Converter(ShellQuote(image), "\n");
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_NE(again.out.find("NTFS already"), std::string::npos) << again.out;
    }
}

// Refused before any write: the image stays byte for byte as it was.
TEST(ToNtfs, RefusalsWriteNothing)
{
    TempDir dir("qvx-to-ntfs");
    const std::string image = dir.path + "/fat.img";
    ASSERT_TRUE(MakeFatVolume(image, {"FAT16", 16, 4, 10240, true, 0, "LABEL"}));
    std::ofstream(dir.path + "/a.bin", std::ios::binary) << SampleBytes(50000, 1);
    ASSERT_EQ(RunCommand(Mtools(image, "mcopy") + ShellQuote(dir.path + "/a.bin") + " ::/").status, 0);
    const std::string whole = ReadWholeFile(image);
    const auto byte = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(whole[at])); };
    // Reserved sectors, then one FAT's sectors: where the second copy starts.
    const std::size_t secondFat = (byte(0x0E) + 256 * byte(0x0F) + byte(0x16) + 256 * byte(0x17)) * 512;
    auto edit = [&](std::size_t at, unsigned char value) {
        std::string copy = whole;
        copy[at] = static_cast<char>(value);
        std::ofstream(image, std::ios::binary) << copy;
        return copy;
    };
    // A volume so full that NTFS's own records find no room.
    const std::string full = dir.path + "/full.img";
    ASSERT_TRUE(MakeFatVolume(full, {"FAT12", 12, 1, 2048, true, 0, ""}));
    std::ofstream(dir.path + "/big.bin", std::ios::binary) << SampleBytes(1900 * 1024, 2);
    RunCommand(Mtools(full, "mcopy") + ShellQuote(dir.path + "/big.bin") + " ::/ >/dev/null 2>&1");
    const std::string fullBytes = ReadWholeFile(full);
    const struct {
        const char* name;
        std::function<std::string()> prepare;  // writes the image, returns its bytes
        std::string target, answer;
        const char* said;
    } cases[] = {
        {"a wrong label", [&] { std::ofstream(image, std::ios::binary) << whole; return whole; }, image, "OTHER\n",
         "not the label of the volume"},
        {"no answer", [&] { std::ofstream(image, std::ios::binary) << whole; return whole; }, image, "",
         "not the label of the volume"},
        {"the dirty flag", [&] { return edit(0x25, 0x01); }, image, "LABEL\n", "not cleanly unmounted"},
        {"FAT copies that differ", [&] { return edit(secondFat + 10, 0x77); }, image, "LABEL\n",
         "FAT copies of the volume differ"},
        {"too little room", [&] { return fullBytes; }, full, "\n", "free room"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = c.prepare();
        const CliRun r = Converter(ShellQuote(c.target), c.answer);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(ReadWholeFile(c.target) == before, true);
    }
    // The untouched volumes are still whole FAT volumes.
    std::ofstream(image, std::ios::binary) << whole;
    EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(image) + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(full) + " >/dev/null 2>&1").status, 0);
}

// A volume that can be undone to NTFS (it holds NTFSUNDO.BIN) says, in the dry run and the
// confirmation, that this way back will be lost; the dry run writes nothing.
TEST(ToNtfs, AVolumeThatCanBeUndoneIsWarnedAbout)
{
    TempDir dir("qvx-to-ntfs");
    const std::string image = dir.path + "/fat.img";
    ASSERT_TRUE(MakeFatVolume(image, {"FAT32", 32, 1, 40 * 1024, true, 0, ""}));
    std::ofstream(dir.path + "/NTFSUNDO.BIN", std::ios::binary) << SampleBytes(3000, 5);
    ASSERT_EQ(RunCommand(Mtools(image, "mcopy") + ShellQuote(dir.path + "/NTFSUNDO.BIN") + " ::/").status, 0);
    const std::string before = ReadWholeFile(image);
    const CliRun dry = Cli("to-ntfs --dry-run " + ShellQuote(image));
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("loses that way back"), std::string::npos) << dry.out;
    const CliRun declined = Cli("to-ntfs " + ShellQuote(image), "n\n");
    EXPECT_EQ(declined.status, 1);
    EXPECT_NE(declined.err.find("loses that way back"), std::string::npos) << declined.err;
    const CliRun program = Converter("--dry-run " + ShellQuote(image), "");
    EXPECT_EQ(program.status, 0) << program.out;
    EXPECT_NE(program.out.find("loses that way back"), std::string::npos) << program.out;
    EXPECT_EQ(ReadWholeFile(image) == before, true);
}

// FAT32 -> NTFS -> FAT32 with our two converters: every file comes back byte for byte.
TEST(ToNtfs, RoundTripThroughBothConverters)
{
    TempDir dir("qvx-to-ntfs");
    const std::string image = dir.path + "/fat.img";
    ASSERT_TRUE(MakeFatVolume(image, {"FAT32", 32, 8, 260 * 1024, true, 0, "ROUND"}));
    const fs::path source = fs::path(dir.path) / "source";
    const std::vector<SampleFile> files = WriteSampleTree(image, source, 4096);
    ASSERT_FALSE(files.empty());
    ASSERT_EQ(Cli("to-ntfs --yes " + ShellQuote(image)).status, 0);
    const CliRun back = Cli("convert --yes " + ShellQuote(image));
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(image) + " >/dev/null 2>&1").status, 0);
    const fs::path out = fs::path(dir.path) / "out";
    fs::create_directories(out);
    ASSERT_EQ(RunCommand(Mtools(image, "mcopy -s -n -m") + "::/* " + ShellQuote(out.string()) + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(RunCommand("diff -r " + ShellQuote(source.string()) + " " + ShellQuote(out.string()) + " 2>&1").output, "");
    for (const SampleFile& f : files)
        EXPECT_EQ(fs::last_write_time(out / f.path), fs::last_write_time(source / f.path)) << f.path;
}

}  // namespace
