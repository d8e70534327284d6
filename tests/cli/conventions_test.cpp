// quorvex-cli behaves like the tools beside it: --version and --help on stdout with exit 0, a
// wrong option on stderr with the usage error, JSON that a script's parser reads, progress as
// lines for front ends, and no file left in the folder it runs from.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/command.h"
#include "support/ntfs_image.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

// Checks `json` with Python's own parser: `check` is a Python expression over `j` that must hold.
bool JsonHolds(const std::string& json, const std::string& check)
{
    const std::string script = "import json,sys\nj=json.load(sys.stdin)\nsys.exit(0 if (" + check + ") else 1)\n";
    return RunCommand("printf %s " + ShellQuote(json) + " | python3 -c " + ShellQuote(script)).status == 0;
}

TEST(CliConventions, VersionHelpAndWrongOptions)
{
    struct Case {
        const char* args;
        int status;
        const char* out;  // expected at the start of stdout ("" when stdout stays empty)
        const char* err;  // expected inside stderr ("" when stderr stays empty)
    } cases[] = {
        {"--version", 0, "quorvex-cli 0.", ""},
        {"--help", 0, "usage: quorvex-cli COMMAND", ""},
        {"help", 0, "usage: quorvex-cli COMMAND", ""},
        {"help undo", 0, "usage: quorvex-cli undo [--yes] [--dry-run]", ""},
        {"convert --help", 0, "usage: quorvex-cli convert [--yes] [--dry-run] [--json]", ""},
        {"ls -h", 0, "usage: quorvex-cli ls", ""},
        {"drop-undo --yes --help x.img", 0, "usage: quorvex-cli drop-undo", ""},
        {"help frobnicate", 2, "", "unknown command 'frobnicate'"},
        {"convert --frobnicate x.img", 2, "", "usage: quorvex-cli convert"},
        {"convert --json x.img", 2, "", "usage: quorvex-cli convert"},
        {"convert --progress=bars x.img", 2, "", "usage: quorvex-cli convert"},
        {"convert --log", 2, "", "usage: quorvex-cli convert"},
        {"list --frobnicate", 2, "", "usage: quorvex-cli list"},
    };
    for (const Case& c : cases) {
        const CliRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.args << ": " << r.out;
        if (*c.out == '\0') {
            EXPECT_EQ(r.out, "") << c.args;
        }
        if (*c.err == '\0') {
            EXPECT_EQ(r.err, "") << c.args;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        }
    }
}

TEST(CliConventions, JsonProgressLinesAndNothingLeftInTheCurrentFolder)
{
    if (!CanMakeNtfsImages())
        GTEST_SKIP() << "needs root, FUSE, mkntfs and ntfs-3g";
    NtfsImage image(40, 4096, "JSON \"1\"");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill("echo hello > a.txt; mkdir d"));
    ASSERT_TRUE(image.Unmount());
    TempDir scratch;

    const CliRun dry = Cli("convert --dry-run --json " + ShellQuote(image.image), "", scratch.path);
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(JsonHolds(dry.out,
                          "j['refused'] is False and j['label']=='JSON \"1\"' and j['clusterBytesBefore']==4096 and "
                          "isinstance(j['clusterBytesAfter'],int) and j['files']==1 and j['directories']==1 and "
                          "isinstance(j['interruptible'],bool) and isinstance(j['undoBytes'],int) and "
                          "isinstance(j['warnings'],list) and j['device'].endswith('.img')"))
        << dry.out;

    // A refusal is JSON too, with its reason; the exit code still says it.
    const std::string notNtfs = scratch.path + "/zero.img";
    ASSERT_EQ(RunCommand("truncate -s 4M " + ShellQuote(notNtfs)).status, 0);
    const CliRun refused = Cli("convert --dry-run --json " + ShellQuote(notNtfs), "", scratch.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(JsonHolds(refused.out, "j['refused'] is True and len(j['reason'])>0")) << refused.out;
    ::unlink(notNtfs.c_str());

    const CliRun lines = Cli("convert --dry-run --progress=lines " + ShellQuote(image.image), "", scratch.path);
    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_NE(lines.err.find("PROGRESS 0.000 Initialize NTFS directory struct...\n"), std::string::npos) << lines.err;

    const CliRun list = Cli("list --json", "", scratch.path);
    if (list.status == 0) {
        EXPECT_TRUE(JsonHolds(list.out, "isinstance(j['volumes'],list) and all(set(v)>={'direction','device','label',"
                                        "'fileSystem','canUndo','totalBytes','freeBytes'} for v in j['volumes'])"))
            << list.out;
    }

    // Reading runs leave nothing behind, nor does a conversion: its log goes where the program
    // keeps its logs, or where --log says.
    EXPECT_EQ(Cli("ls " + ShellQuote(image.image), "", scratch.path).status, 0);
    EXPECT_TRUE(Entries(scratch.path).empty());
    const CliRun converted = Cli("convert --yes --log " + ShellQuote(image.image + ".log") + " " + ShellQuote(image.image),
                                 "", scratch.path);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(Entries(scratch.path).empty());
    EXPECT_EQ(RunCommand("test -s " + ShellQuote(image.image + ".log")).status, 0);
    ::unlink((image.image + ".log").c_str());
}

}  // namespace
