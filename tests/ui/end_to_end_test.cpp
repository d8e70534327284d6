// The wizard as a user drives it, on real volumes: an NTFS image on a loop device is listed,
// chosen and converted, fsck.fat and mtools judge the result; a FAT32 image goes the other way
// through the real converter, judged by ntfs-3g and The Sleuth Kit. Needs root, loop devices,
// FUSE, mkntfs, ntfs-3g, dosfstools and mtools; skipped without them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/command.h"
#include "support/fat_image.h"
#include "support/fat_judge.h"
#include "convert/undo/undo.h"
#include "support/ntfs_image.h"
#include "support/temp_dir.h"
#include "sysconv/system_converter.h"
#include "ui/execute_page.h"
#include "ui/home_page.h"
#include "ui/list_ctrl/fs_list_ctrl.h"
#include "ui/volume_list_page.h"
#include "ui/wizard_buttons.h"
#include "support/ui_support.h"
#include "volumes/size_text.h"
#include "support/loop_device.h"

namespace {

bool CanRun()
{
    return CanMakeNtfsImages() && CanJudgeFat() && CanMakeLoopDevices();
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The real engine, with a record of whether it was asked to lock or convert.
class WatchedEngine : public IConversionEngine {
public:
    bool HoldsRunningExecutable(const std::string& p) override { return real->HoldsRunningExecutable(p); }
    bool IsSystemVolume(const std::string& p) override { return real->IsSystemVolume(p); }
    LockResult LockVolume(const std::string& p, const std::optional<VolumeRange>& range, const LockQuestion& ask) override
    {
        locked = true;
        return real->LockVolume(p, range, ask);
    }
    LockResult OpenReadOnly(const std::string& p, const std::optional<VolumeRange>& range) override
    {
        return real->OpenReadOnly(p, range);
    }
    ConversionSummary Plan(const std::string& p, IProgressInfor* sink) override { return real->Plan(p, sink); }
    ConversionSummary Convert(const VolumeHandle& h, IProgressInfor* sink, ConversionOptions options) override
    {
        converted = true;
        return real->Convert(h, sink, options);
    }
    void Undo(const VolumeHandle& h, IProgressInfor* sink, const UndoOptions& options) override
    {
        real->Undo(h, sink, options);
    }
    std::uint64_t DropUndo(const VolumeHandle& h) override { return real->DropUndo(h); }
    void ReleaseVolume(VolumeHandle& h) override { real->ReleaseVolume(h); }

    std::shared_ptr<IConversionEngine> real = MakeVolumeEngine();
    std::atomic<bool> locked {false}, converted {false};
};

struct RealWizard {
    RealWizard()
        : engine(std::make_shared<WatchedEngine>()),
          log(std::make_shared<MessageLog>()),
          frame(TestServices(std::make_shared<CBlockVolumeSource>(), engine, log))
    {
        log->answer = QMessageBox::No;  // never force a busy volume free
        frame.show();
        Settle();
    }
    CVolumeListPage* OpenList(int command)
    {
        dynamic_cast<CHomePage*>(frame.Pages().front())->OnCommand(command);
        Settle();
        return dynamic_cast<CVolumeListPage*>(frame.TopPage());
    }
    // The row of `path` in the list, its four cells; -1 when absent.
    static int RowOf(CVolumeListPage* list, const std::string& path, QStringList* cells)
    {
        CFSListCtrl* l = list->List();
        for (int r = 0; r < l->RowCount(); ++r) {
            if (l->CellText(r, 0).endsWith(QString(" (%1)").arg(QString::fromStdString(path)))) {
                for (int c = 0; c < l->ColumnCount(); ++c)
                    *cells << l->CellText(r, c);
                return r;
            }
        }
        return -1;
    }

    std::shared_ptr<WatchedEngine> engine;
    std::shared_ptr<MessageLog> log;
    CMainFrame frame;
};

TEST(EndToEnd, AnNtfsVolumeOnALoopDeviceIsListedChosenAndConverted)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, loop devices, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    NtfsImage image(64, 4096, "TRAVEL");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill(R"(
        set -e
        head -c 200000 /dev/urandom > photo.jpg
        head -c 1234 /dev/urandom > 'Long file name.txt'
        mkdir -p 'Album/2023'
        head -c 70000 /dev/urandom > 'Album/2023/beach.png'
        : > empty.txt
    )"));
    std::map<std::string, std::string> files;
    for (const char* f : {"/photo.jpg", "/Long file name.txt", "/Album/2023/beach.png", "/empty.txt"})
        files[f] = ReadAll(image.mountPoint + f);
    struct statvfs st {};
    ASSERT_EQ(::statvfs(image.mountPoint.c_str(), &st), 0);
    ASSERT_TRUE(image.Unmount());

    LoopDevice loop(image.image);
    ASSERT_FALSE(loop.path.empty());
    RealWizard w;
    CVolumeListPage* list = w.OpenList(132);
    ASSERT_TRUE(list);
    QStringList cells;
    const int row = RealWizard::RowOf(list, loop.path, &cells);
    ASSERT_GE(row, 0) << loop.path << " is not in the NTFS list";
    EXPECT_EQ(cells, (QStringList {QString("TRAVEL (%1)").arg(QString::fromStdString(loop.path)), "NTFS",
                                   QString::fromStdString(FormatSize(std::uint64_t {st.f_blocks} * st.f_frsize)),
                                   QString::fromStdString(FormatSize(std::uint64_t {st.f_bfree} * st.f_frsize))}));

    list->List()->SelectRow(row);
    list->Buttons().next->click();
    Settle();
    auto* page = dynamic_cast<CExecuteProgressPage*>(w.frame.TopPage());
    ASSERT_TRUE(page);
    page->Buttons().next->click();
    ASSERT_TRUE(ProcessUntil([&] { return page->GetState() == CExecuteProgressPage::State::Finished; }, 180000));
    EXPECT_EQ(w.log->texts, (std::vector<QString> {"Converting is successful!"}));
    EXPECT_TRUE(page->ProgressLine().endsWith("Total Progress: 100%")) << page->ProgressLine().toStdString();

    // Finish, then the same volume shows in the FAT list as FAT32.
    page->Buttons().next->click();
    ASSERT_TRUE(ProcessUntil([&] { return w.frame.Pages().size() == 1; }));
    CVolumeListPage* fatList = w.OpenList(133);
    QStringList fatCells;
    ASSERT_GE(RealWizard::RowOf(fatList, loop.path, &fatCells), 0);
    EXPECT_EQ(fatCells.value(1), "FAT32");

    loop.Detach();
    EXPECT_EQ(FsckProblems(image.image), "");
    EXPECT_EQ(FatLabel(image.image), "TRAVEL");
    for (const auto& [path, bytes] : files) {
        bool ok = false;
        EXPECT_TRUE(FatFile(image.image, path, &ok) == bytes && ok) << path;
    }
}

// A label with a letter outside ASCII comes back from the converted volume as the same
// letters: the FAT list, the execution page's summary and mtools all read "Ärger" (code page
// 437 holds the A with diaeresis) where the bytes once showed as a broken character.
TEST(EndToEnd, ANonAsciiLabelSurvivesTheRoundTrip)
{
    if (!CanRun() || !HasProgram("ntfslabel"))
        GTEST_SKIP() << "needs root, loop devices, FUSE, mkntfs, ntfs-3g, ntfslabel, dosfstools and mtools";
    const QString label = QString::fromUtf8("\xC3\x84rger");
    NtfsImage image(64, 4096, "PLAIN");
    ASSERT_TRUE(image.Made());
    ASSERT_EQ(RunCommand("LC_ALL=C.UTF-8 ntfslabel " + ShellQuote(image.image) + " " + ShellQuote(label.toStdString()) +
                         " >/dev/null 2>&1")
                  .status,
              0);
    ASSERT_TRUE(image.Mount() && image.Fill("echo hello > note.txt") && image.Unmount());

    LoopDevice loop(image.image);
    ASSERT_FALSE(loop.path.empty());
    const QString device = QString::fromStdString(loop.path);
    RealWizard w;
    CVolumeListPage* list = w.OpenList(132);
    QStringList cells;
    const int row = RealWizard::RowOf(list, loop.path, &cells);
    ASSERT_GE(row, 0);
    EXPECT_EQ(cells.value(0), QString("%1 (%2)").arg(label, device));
    list->List()->SelectRow(row);
    list->Buttons().next->click();
    Settle();
    auto* page = dynamic_cast<CExecuteProgressPage*>(w.frame.TopPage());
    ASSERT_TRUE(page);
    page->Buttons().next->click();
    ASSERT_TRUE(ProcessUntil([&] { return page->GetState() == CExecuteProgressPage::State::Finished; }, 120000));
    ASSERT_EQ(w.log->texts, (std::vector<QString> {"Converting is successful!"}));
    page->Buttons().next->click();
    ASSERT_TRUE(ProcessUntil([&] { return w.frame.Pages().size() == 1; }));

    CVolumeListPage* fatList = w.OpenList(133);
    QStringList fatCells;
    const int fatRow = RealWizard::RowOf(fatList, loop.path, &fatCells);
    ASSERT_GE(fatRow, 0);
    EXPECT_EQ(fatCells.value(0), QString("%1 (%2)").arg(label, device));
    EXPECT_EQ(fatCells.value(1), "FAT32");
    fatList->List()->SelectRow(fatRow);
    fatList->Buttons().next->click();
    Settle();
    auto* fatPage = dynamic_cast<CExecuteProgressPage*>(w.frame.TopPage());
    ASSERT_TRUE(fatPage);
    EXPECT_TRUE(fatPage->SummaryText().contains(QString("Volume Label:\t%1 ").arg(label)))
        << fatPage->SummaryText().toStdString();

    loop.Detach();
    const std::string mtools =
        RunCommand("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mlabel -s -i " + ShellQuote(image.image) + " :: 2>&1").output;
    EXPECT_NE(mtools.find(label.toStdString()), std::string::npos) << mtools;
}

// The undo box on a real volume: the page's own plan fills in the room, the ticked box leaves
// the undo file, the FAT list marks the volume, and "Back to NTFS" on its page gives back the
// NTFS volume with its files as ntfs-3g reads them.
TEST(EndToEnd, TheTickedUndoBoxLeavesAWayBackThatTheFatListMarks)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, loop devices, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    NtfsImage image(64, 4096, "BACK");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_TRUE(image.Fill("head -c 150000 /dev/urandom > photo.jpg && mkdir notes && echo hello > notes/a.txt"));
    const std::string photo = ReadAll(image.mountPoint + "/photo.jpg");
    ASSERT_TRUE(image.Unmount());

    LoopDevice loop(image.image);
    ASSERT_FALSE(loop.path.empty());
    const QString device = QString::fromStdString(loop.path);
    RealWizard w;
    w.log->answer = QMessageBox::Yes;  // nothing is mounted: the only question would be about the undo file
    CVolumeListPage* list = w.OpenList(132);
    QStringList cells;
    const int row = RealWizard::RowOf(list, loop.path, &cells);
    ASSERT_GE(row, 0);
    list->List()->SelectRow(row);
    list->Buttons().next->click();
    Settle();
    auto* page = dynamic_cast<CExecuteProgressPage*>(w.frame.TopPage());
    ASSERT_TRUE(page);
    ASSERT_TRUE(ProcessUntil([&] { return page->UndoBox()->text().contains("(NTFSUNDO.BIN, "); }, 60000))
        << page->UndoNote()->text().toStdString();
    EXPECT_TRUE(page->UndoBox()->isEnabled());
    EXPECT_FALSE(page->UndoBox()->isChecked());
    page->UndoBox()->click();
    page->Buttons().next->click();
    ASSERT_TRUE(ProcessUntil([&] { return page->GetState() == CExecuteProgressPage::State::Finished; }, 120000));
    ASSERT_EQ(w.log->texts.size(), 1u);
    EXPECT_TRUE(w.log->texts[0].startsWith("Converting is successful!")) << w.log->texts[0].toStdString();
    EXPECT_TRUE(w.log->texts[0].contains(QString("quorvex-cli undo %1").arg(device)));
    page->Buttons().next->click();
    ASSERT_TRUE(ProcessUntil([&] { return w.frame.Pages().size() == 1; }));

    CVolumeListPage* fatList = w.OpenList(133);
    QStringList fatCells;
    const int fatRow = RealWizard::RowOf(fatList, loop.path, &fatCells);
    ASSERT_GE(fatRow, 0);
    EXPECT_EQ(fatCells.value(1), "FAT32\ncan be undone");

    // The FAT32 volume as other tools read it, through the file behind the loop device.
    EXPECT_EQ(FsckProblems(image.image), "");
    // Hidden and system: only a listing of every file shows it.
    const std::string root = RunCommand(MtoolsEnv() + "mdir -a -i " + ShellQuote(image.image) + " :: 2>&1").output;
    EXPECT_NE(root.find("NTFSUNDO BIN"), std::string::npos) << root;
    EXPECT_EQ(FatListing(image.image).find("NTFSUNDO"), std::string::npos);
    bool ok = false;
    EXPECT_TRUE(FatFile(image.image, "/photo.jpg", &ok) == photo && ok);

    // The way back from the wizard: the volume's FAT-to-NTFS page offers it; the undo asks
    // first, and its end says so.
    fatList->List()->SelectRow(fatRow);
    fatList->Buttons().next->click();
    Settle();
    auto* fatPage = dynamic_cast<CExecuteProgressPage*>(w.frame.TopPage());
    ASSERT_TRUE(fatPage);
    ASSERT_TRUE(fatPage->UndoButton()->isVisible());
    fatPage->UndoButton()->click();
    ASSERT_TRUE(ProcessUntil([&] { return fatPage->GetState() == CExecuteProgressPage::State::Finished; }, 120000));
    ASSERT_EQ(w.log->texts.size(), 3u);
    EXPECT_EQ(w.log->texts[1], "Turn this volume back into NTFS?");
    EXPECT_EQ(w.log->texts[2], "NTFS again, every file as it was");
    loop.Detach();
    ASSERT_TRUE(image.Mount());
    EXPECT_EQ(ReadAll(image.mountPoint + "/photo.jpg"), photo);
    EXPECT_EQ(ReadAll(image.mountPoint + "/notes/a.txt"), "hello\n");
    EXPECT_TRUE(image.Unmount());
}

// The converter this build made, first on PATH while it lives: the runner looks beside the
// running executable first, and the test's executable is not where the program is installed.
class ConverterOfThisBuild {
public:
    ConverterOfThisBuild()
    {
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        ::setenv("PATH", (kFolder + ":" + oldPath).c_str(), 1);
    }
    ~ConverterOfThisBuild() { ::setenv("PATH", oldPath.c_str(), 1); }
    ConverterOfThisBuild(const ConverterOfThisBuild&) = delete;
    ConverterOfThisBuild& operator=(const ConverterOfThisBuild&) = delete;
    static bool Built() { return ::access((kFolder + "/" + kConverterProgram).c_str(), X_OK) == 0; }

private:
    inline static const std::string kFolder = std::string(QUORVEX_BINARY_DIR) + "/src/app";
    std::string oldPath;
};

// The bytes mtools says are free on the FAT volume ("41 709 760 bytes free").
std::uint64_t FatFreeBytes(const std::string& image)
{
    const std::string listing = RunCommand(Mtools(image, "mdir") + ":: 2>/dev/null").output;
    const std::size_t end = listing.rfind(" bytes free");
    if (end == std::string::npos)
        return 0;
    std::size_t start = listing.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    std::uint64_t bytes = 0;
    for (std::size_t i = start; i < end; ++i)
        if (listing[i] >= '0' && listing[i] <= '9')
            bytes = bytes * 10 + static_cast<std::uint64_t>(listing[i] - '0');
    return bytes;
}

// What ntfs-3g and The Sleuth Kit read of the converted volume against the tree it was made
// from: empty when every file is there, byte for byte, under its name.
std::string NtfsDifferences(const std::string& image, const std::filesystem::path& source,
                            const std::vector<SampleFile>& files, const std::string& mountPoint)
{
    std::filesystem::create_directories(mountPoint);
    if (RunCommand("ntfs-3g -o ro " + ShellQuote(image) + " " + ShellQuote(mountPoint) + " 2>&1").status != 0)
        return "ntfs-3g does not mount it\n";
    std::string faults =
        RunCommand("diff -r " + ShellQuote(source.string()) + " " + ShellQuote(mountPoint) + " 2>&1").output;
    RunCommand("umount " + ShellQuote(mountPoint));
    // fls names every file with its inode; icat gives its bytes by that inode.
    std::map<std::string, std::string> inodes;
    std::istringstream listed(RunCommand("fls -r -p -F " + ShellQuote(image) + " 2>&1").output);
    for (std::string line; std::getline(listed, line);) {
        const std::size_t colon = line.find(':'), tab = line.find('\t');
        if (line.rfind("r/r ", 0) == 0 && colon != std::string::npos && tab != std::string::npos)
            inodes[line.substr(tab + 1)] = line.substr(4, colon - 4);
    }
    for (const SampleFile& f : files) {
        const auto found = inodes.find(f.path);
        if (found == inodes.end()) {
            faults += "fls does not list " + f.path + "\n";
            continue;
        }
        const std::string bytes = RunCommand("icat " + ShellQuote(image) + " " + found->second).output;
        if (bytes != ReadWholeFile(source / f.path))
            faults += "icat gives other bytes for " + f.path + "\n";
    }
    return faults;
}

// FAT32 to NTFS as a user drives it: the FAT list, the volume, "Convert >", yes; the runner
// starts this build's quorvex-to-ntfs on the loop device, types the label into it and shows
// its output. A converted volume is judged by ntfs-3g and The Sleuth Kit; a refused one must
// be byte for byte the FAT volume it was.
TEST(EndToEnd, AFatVolumeIsConvertedToNtfsThroughTheRealConverter)
{
    if (!CanRun() || !HasProgram("fls") || !HasProgram("icat"))
        GTEST_SKIP() << "needs root, loop devices, FUSE, ntfs-3g, dosfstools, mtools and The Sleuth Kit";
    ASSERT_TRUE(ConverterOfThisBuild::Built()) << "build quorvex-to-ntfs first";
    const struct {
        const char* name;
        bool full;  // filled until NTFS's own records find no room
        bool converts;
        std::vector<const char*> before, after;  // in the text box, before and after the question
    } cases[] = {
        {"a populated volume", false, true, {"The type of the file system is FAT32.\nVolume label: WIZARD\n"},
         {"100 percent completed.\n", "Converting FAT to NTFS is successful.\n"}},
        {"a volume too full for NTFS's records", true, false, {}, {"free room", "Nothing was written.\n"}},
    };
    TempDir dir("qvx-wizard-to-ntfs");
    ASSERT_FALSE(dir.path.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.path + "/fat32.img";
        ASSERT_TRUE(MakeFatVolume(image, {"FAT32", 32, 1, 40 * 1024, true, 0, "WIZARD"}));
        const std::filesystem::path source = std::filesystem::path(dir.path) / "source";
        std::vector<SampleFile> files = WriteSampleTree(image, source, 512);
        ASSERT_FALSE(files.empty());
        if (c.full) {
            const std::uint64_t free = FatFreeBytes(image);
            ASSERT_GT(free, 100'000u);
            std::ofstream(source / "filler.bin", std::ios::binary)
                << SampleBytes(static_cast<std::uint32_t>(free - 20'000), 77);
            ASSERT_EQ(RunCommand(Mtools(image, "mcopy") + ShellQuote((source / "filler.bin").string()) + " ::/").status,
                      0);
        }
        const std::string before = ReadAll(image);

        LoopDevice loop(image);
        ASSERT_FALSE(loop.path.empty());
        const QString device = QString::fromStdString(loop.path);
        ConverterOfThisBuild converter;
        RealWizard w;
        w.log->answer = QMessageBox::Yes;  // the question before converting
        CVolumeListPage* list = w.OpenList(133);
        ASSERT_TRUE(list);
        QStringList cells;
        const int row = RealWizard::RowOf(list, loop.path, &cells);
        ASSERT_GE(row, 0) << loop.path << " is not in the FAT list";
        EXPECT_EQ(cells.value(0), QString("WIZARD (%1)").arg(device));
        EXPECT_EQ(cells.value(1), "FAT32");
        list->List()->SelectRow(row);
        list->Buttons().next->click();
        Settle();
        auto* page = dynamic_cast<CExecuteProgressPage*>(w.frame.TopPage());
        ASSERT_TRUE(page);
        const QString summary = page->TextBox()->toPlainText();
        page->Buttons().next->click();
        ASSERT_TRUE(ProcessUntil([&] { return page->GetState() == CExecuteProgressPage::State::Finished; }, 180000));
        EXPECT_FALSE(w.engine->locked);  // the converter takes the volume, not the wizard's engine

        ASSERT_EQ(w.log->texts.size(), 2u);
        EXPECT_TRUE(w.log->texts[0].startsWith(QString("Convert %1 to NTFS now?").arg(device))) << w.log->texts[0].toStdString();
        EXPECT_EQ(w.log->texts[1], c.converts ? QString("Converting is successful!") : QString(kConvertingFailedText));
        EXPECT_EQ(page->Buttons().next->text(), "&Finish !");
        // The converter's own lines follow the summary: its question with the label typed in
        // as the answer, then what it did or why it would not.
        const QString output = page->TextBox()->toPlainText().mid(summary.size());
        const QString asked = QString("Enter the current volume label for %1: WIZARD\n").arg(device);
        EXPECT_TRUE(output.startsWith(QString("Volume: %1\n").arg(device))) << output.toStdString();
        // A refusal comes from the plan, before anything is asked.
        const qsizetype answered = output.indexOf(asked);
        EXPECT_EQ(answered >= 0, c.converts) << output.toStdString();
        for (const char* said : c.before)
            EXPECT_TRUE(output.indexOf(QString::fromUtf8(said)) >= 0 && output.indexOf(QString::fromUtf8(said)) < answered)
                << said << "\n" << output.toStdString();
        for (const char* said : c.after)
            EXPECT_GT(output.indexOf(QString::fromUtf8(said)), answered) << said << "\n" << output.toStdString();
        EXPECT_EQ(output.contains("not the label of the volume"), false) << output.toStdString();

        loop.Detach();
        if (c.converts) {
            EXPECT_EQ(ReadAll(image).compare(3, 8, "NTFS    "), 0);
            EXPECT_EQ(NtfsDifferences(image, source, files, dir.path + "/mnt"), "");
        } else {
            EXPECT_TRUE(ReadAll(image) == before) << "a refused volume was written";
            EXPECT_EQ(FsckProblems(image), "");
        }
    }
}

// The block device that holds this test's executable, when it is on one.
std::string DeviceOfExecutable()
{
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0)
        return "";
    const std::string link =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::error_code ec;
    auto target = std::filesystem::read_symlink(link, ec);
    if (ec)
        return "";
    std::string device = "/dev/" + target.filename().string();
    return std::filesystem::exists(device) ? device : "";
}

TEST(EndToEnd, TheVolumeOfTheRunningProgramIsRefusedAtOnce)
{
    const std::string device = DeviceOfExecutable();
    if (device.empty() || ::geteuid() != 0)
        GTEST_SKIP() << "needs root and an executable on a block device";
    RealWizard w;
    w.frame.SetDirection(NtfsToFat32);
    auto* page = new CExecuteProgressPage(&w.frame, QString::fromStdString(device), "", 0, 0);
    w.frame.PushPage(page);
    page->Buttons().next->click();
    ASSERT_TRUE(ProcessUntil([&] { return page->GetState() == CExecuteProgressPage::State::Finished; }));
    const QString expected = QString("The program self is running on the volume '%1' which will be converted,\n"
                                     "please put Quorvex installs to other volume and try again.")
                                 .arg(QString::fromStdString(device));
    EXPECT_EQ(w.log->texts, (std::vector<QString> {expected}));
    EXPECT_EQ(page->StatusText(), expected);
    EXPECT_FALSE(w.engine->locked);
    EXPECT_FALSE(w.engine->converted);
}

}  // namespace
