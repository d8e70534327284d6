// quorvex-cli to-ntfs with a stand-in converter first on PATH: exit codes, the question, the
// converter's output streamed whole to stdout, the label typed into it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli_run.h"
#include "support/command.h"
#include "sysconv/stand_in_converter.h"

namespace {

// A small FAT image, and a file that holds no file system.
struct Images {
    Images()
    {
        char name[] = "/tmp/qvx-to-ntfs-XXXXXX";
        dir = ::mkdtemp(name);
        fat = (dir / "fat.img").string();
        blank = (dir / "blank.img").string();
        made = RunCommand("mkfs.fat -C -n QVXLABEL " + ShellQuote(fat) + " 2048 >/dev/null 2>&1").status == 0;
        std::ofstream(blank, std::ios::binary) << std::string(1 << 20, '\0');
    }
    ~Images() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::string fat, blank;
    bool made;
};

TEST(CliToNtfs, UsageAndVolumesItWillNotTouch)
{
    Images images;
    ASSERT_TRUE(images.made) << "mkfs.fat (dosfstools) is needed";
    StandInConverter converter({{"x"}, 0});
    const struct {
        std::string args;
        int status;
        const char* err;
    } cases[] = {
        {"to-ntfs", 2, "usage: quorvex-cli to-ntfs"},
        {"to-ntfs --force x.img", 2, "usage: quorvex-cli to-ntfs"},
        {"to-ntfs a.img b.img", 2, "usage: quorvex-cli to-ntfs"},
        {"to-ntfs --yes /nonexistent/volume.img", 3, "cannot open '/nonexistent/volume.img'"},
        {"to-ntfs --yes " + ShellQuote(images.blank), 1, "is not a FAT12, FAT16 or FAT32 volume"},
    };
    for (const auto& c : cases) {
        CliRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_FALSE(converter.Ran());
}

TEST(CliToNtfs, RunsTheConverterAndExitsByItsCode)
{
    Images images;
    ASSERT_TRUE(images.made) << "mkfs.fat (dosfstools) is needed";
    const std::string big(10000, 'z');  // the command line keeps what the text box would cut
    const struct {
        const char* name;
        StandInPlan plan;
        const char* options;
        std::string answer;
        int status;
        std::string out;
        const char* err;
        bool ran;
    } cases[] = {
        {"success", {{"Converting...\n", "Done\n"}, 0}, "--yes", "", 0, "Converting...\nDone\n",
         "Converting is successful!", true},
        {"asked and confirmed", {{"ok\n"}, 0}, "", "y\n", 0, "ok\n", "Convert this volume to NTFS in place", true},
        {"asked and declined", {{"ok\n"}, 0}, "", "n\n", 1, "", "Nothing was converted.", false},
        {"converter fails", {{"cannot\n"}, 4}, "--yes", "", 1, "cannot\n", "The converting is failed", true},
        {"long output", {{big, "end\n"}, 0}, "--yes", "", 0, big + "end\n", "Converting is successful!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInConverter converter(c.plan);
        CliRun r = Cli(std::string("to-ntfs ") + c.options + " " + ShellQuote(images.fat), c.answer);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(converter.Ran(), c.ran);
        if (c.ran) {
            EXPECT_EQ(converter.Arguments(),
                      (std::vector<std::string> {"--questions=no", "--force-untested-file-systems", images.fat, "ntfs"}));
            EXPECT_EQ(converter.Input(), "QVXLABEL\r\n");
        }
    }
}

TEST(CliToNtfs, AMissingConverterFailsToStart)
{
    Images images;
    ASSERT_TRUE(images.made) << "mkfs.fat (dosfstools) is needed";
    // The CLI itself must be found without PATH: it is run by its full name.
    NoConverterOnPath none;
    CliRun r = Cli("to-ntfs --yes " + ShellQuote(images.fat));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("CreateProcess failed: No such file or directory"), std::string::npos) << r.err;
}

}  // namespace
