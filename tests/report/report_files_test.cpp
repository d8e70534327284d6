/*
 * Checks how report files are listed, sized and shown, how the report's two dialogs behave and lay
 * themselves out, and which folder the program's state goes in. A test that needs the contents
 * dialog first writes log.log and dump0.dmp into a ReportScratch folder, has BuildReportFiles turn
 * that folder into ReportFile entries, and passes those to CDetails. The files must be written
 * before the list is built, because missing and empty ones get no entry. CDetails works on the
 * caller's entries, so a changed send mark is visible in the test's own vector afterwards. The
 * text, hex dump and folder rules are checked on plain values with no files.
 */
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "report/details_dialog.h"
#include "report/report_dialog.h"
#include "report/report_files.h"
#include "crash/report_paths.h"
#include "support/report_support.h"

namespace {

TEST(ReportFiles, SizesAreWholeKilobytesRoundedAtHalfAndGrouped)
{
    ReportScratch scratch;
    // Sizes round to the nearest kilobyte but never below 1: 511 bytes shows 1, 1535 (just under
    // 1.5 KB) shows 1, and 1536 shows 2. An empty separator falls back to a comma, and the space
    // after "KB" is part of the result.
    struct Case {
        std::size_t bytes;
        const char* separator;
        const char* shown;
    } cases[] = {
        {1, ",", "1 KB "},         {511, ",", "1 KB "},          {1535, ",", "1 KB "},
        {1536, ",", "2 KB "},      {1048576, ",", "1,024 KB "},  {1048576, ".", "1.024 KB "},
        {1048576, "", "1,024 KB "}, {1024 * 1024 * 1024 + 0ull, ",", "1,048,576 KB "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        fs::path file = scratch.dir / "f";
        { std::ofstream(file, std::ios::binary | std::ios::trunc); }
        // Only the length matters here, so the file is stretched to size instead of being filled;
        // the last case would otherwise mean writing a gigabyte.
        fs::resize_file(file, c.bytes);
        auto size = FormatFileSize(QString::fromStdString(file.string()), QString::fromLatin1(c.separator));
        ASSERT_TRUE(size);
        EXPECT_EQ(size->toStdString(), c.shown);
    }
    // No size at all, rather than "0 KB", is the answer for a missing file and for an empty one.
    // The list test below relies on the same distinction.
    EXPECT_FALSE(FormatFileSize(QString::fromStdString((scratch.dir / "missing").string()), ","));
    scratch.Write("empty", "");
    EXPECT_FALSE(FormatFileSize(QString::fromStdString((scratch.dir / "empty").string()), ","));
}

TEST(ReportFiles, TheListHoldsTheLogAndTheDumpWhenTheyExistAndAreNotEmpty)
{
    // Each expected row joins name, description, type and size with bars. A length of 0 makes an
    // empty file, which must be left out just like a missing one.
    struct Case {
        const char* name;
        int logBytes;   // -1: missing
        int dumpBytes;
        std::vector<std::string> listed;
    } cases[] = {
        {"both", 1, 1536, {"log.log|log file|Text Document|1 KB ", "dump0.dmp|crash dump file|DMP File|2 KB "}},
        {"empty log", 0, 1535, {"dump0.dmp|crash dump file|DMP File|1 KB "}},
        {"no dump", 5000, -1, {"log.log|log file|Text Document|5 KB "}},
        {"neither", -1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportScratch scratch;
        // The sign has to be tested before the cast: -1 turned into a size_t would ask for an
        // impossibly long string.
        if (c.logBytes >= 0)
            scratch.Write("log.log", std::string(static_cast<std::size_t>(c.logBytes), 'x'));
        if (c.dumpBytes >= 0)
            scratch.Write("dump0.dmp", std::string(static_cast<std::size_t>(c.dumpBytes), '\0'));
        scratch.Write("dump1.dmp", "only dump0 is ever offered");
        std::vector<std::string> listed;
        for (const ReportFile& f : BuildReportFiles(scratch.Services().directory, ",")) {
            // Every entry starts out marked for sending; the user opts out, not in.
            EXPECT_EQ(f.send, 1);
            EXPECT_EQ(fs::path(f.path.toStdString()).parent_path(), scratch.dir);
            listed.push_back((QString::fromStdString(fs::path(f.path.toStdString()).filename().string()) + "|" +
                              f.description + "|" + f.fileType + "|" + f.sizeText).toStdString());
        }
        EXPECT_EQ(listed, c.listed);
    }
}

TEST(ReportFiles, TextNeedsFewerThanFiveUnusualBytesAmongTheFirstHundred)
{
    // The verdict looks at exactly 100 bytes, and a shorter file is treated as if zeros followed
    // it. So 96 letters bring four unusual bytes and still pass, while 95 letters bring five and
    // fail.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool text;
    } cases[] = {
        {"100 letters", QByteArray(100, 'a'), true},
        {"96 letters, the rest counts as zeros", QByteArray(96, 'a'), true},
        {"95 letters, five zeros after them", QByteArray(95, 'a'), false},
        {"tabs and line ends are ordinary", QByteArray("\t\n\v\f\r").repeated(20), true},
        {"four high bytes", QByteArray(4, '\x80') + QByteArray(200, 'a'), true},
        {"five high bytes", QByteArray(5, '\x80') + QByteArray(200, 'a'), false},
        {"unusual bytes past the first hundred do not count", QByteArray(100, 'a') + QByteArray(50, '\0'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LooksLikeText(c.bytes), c.text);
    }
}

TEST(ReportFiles, HexDumpLinesShowWordsLittleEndianAndPadWithZeros)
{
    QByteArray bytes;
    // Byte i is i * 8 + 1, so the values climb from 0x01 to 0xf9 and a swapped or skipped byte
    // shows at once. The first is then replaced by 'A' (0x41), which makes the first word 41 09 11
    // 19 in memory and 19110941 when read little endian.
    for (int i = 0; i < 32; ++i)
        bytes.append(static_cast<char>(i * 8 + 1));
    bytes[0] = 'A';
    QStringList lines = FormatHexDump(bytes).split('\n', Qt::SkipEmptyParts);
    // 32 bytes fill two lines exactly, yet a third line of zeros follows. The count is size / 16 +
    // 1: 32 gives 3, and the 15 bytes below give 1.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].toStdString(), "0x00000000: 19110941 39312921 59514941 79716961 A...!)19AIQYaiqy");
    EXPECT_EQ(lines[1].toStdString(), "0x00000010: 99918981 b9b1a9a1 d9d1c9c1 f9f1e9e1 ................");
    EXPECT_EQ(lines[2].toStdString(), "0x00000020: 00000000 00000000 00000000 00000000 ................");
    EXPECT_EQ(FormatHexDump(QByteArray(15, 'z')).split('\n', Qt::SkipEmptyParts).size(), 1);
}

TEST(ReportDetails, ADoubleClickedFileShowsAsTextOrAsHexDump)
{
    ReportScratch scratch;
    std::string log;
    while (log.size() < 5000)
        log += "converting cluster " + std::to_string(log.size()) + "\r\n";
    // The loop overshoots by part of a line; cutting at 5000 fixes the length.
    log.resize(5000);
    scratch.Write("log.log", log);
    scratch.Write("dump0.dmp", std::string(50, 't'));  // 50 bytes of text, then zeros count
    std::vector<ReportFile> files = BuildReportFiles(scratch.Services().directory, ",");
    ASSERT_EQ(files.size(), 2u);
    CDetails details(files, nullptr);

    details.ShowFile(0);
    EXPECT_EQ(details.NameLabel()->text().toStdString(), "log.log");
    EXPECT_EQ(details.DescriptionLabel()->text().toStdString(), "log file");
    // The first log line is 20 characters long, so 40 characters reach past its line end. The
    // expected text has its "\r\n" turned into "\n" because the edit control hands back plain
    // newlines.
    EXPECT_EQ(details.Contents()->toPlainText().toStdString().substr(0, 40), QString::fromStdString(log).replace("\r\n", "\n").toStdString().substr(0, 40));
    EXPECT_EQ(details.Contents()->textCursor().position(), 0);

    details.ShowFile(1);
    EXPECT_EQ(details.NameLabel()->text().toStdString(), "dump0.dmp");
    QStringList lines = details.Contents()->toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    // Offset 0x30 is 48, so just the last two of the 50 letters fall on this line: 74 74 and two
    // padding zeros read as 00007474.
    EXPECT_EQ(lines[3].toStdString(), "0x00000030: 00007474 00000000 00000000 00000000 tt..............");

    // A file that went away shows nothing new.
    fs::remove(scratch.dir / "log.log");
    details.ShowFile(0);
    EXPECT_EQ(details.NameLabel()->text().toStdString(), "dump0.dmp");
    EXPECT_TRUE(details.Contents()->isReadOnly());
}

TEST(ReportDetails, CloseKeepsTheCheckBoxesAnyOtherWayOutKeepsTheMarks)
{
    ReportScratch scratch;
    scratch.Write("log.log", "x");
    scratch.Write("dump0.dmp", "y");
    for (bool close : {true, false}) {
        SCOPED_TRACE(close);
        // Rebuilt on each pass, so the marks are back at 1 and the first pass cannot influence the
        // second.
        std::vector<ReportFile> files = BuildReportFiles(scratch.Services().directory, ",");
        CDetails details(files, nullptr);
        // Row 1 is the dump. Unchecking touches the list item alone; accept() is what carries it
        // over to files[1].send, and reject() drops it.
        details.FileList()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        if (close)
            details.accept();
        else
            details.reject();
        EXPECT_EQ(files[0].send, 1);
        EXPECT_EQ(files[1].send, close ? 0 : 1);
    }
}

}  // namespace

namespace {

// The contents dialog's columns take 9, 18, 17 and 12 sixty-fourths of the list, the rest to
// "Size", at its first showing and after a resize; "Send" is a picture, not a cut word.
TEST(ReportDetails, ColumnsTakeTheirShareOfTheListAndSendIsAPicture)
{
    ReportScratch scratch;
    scratch.Write("log.log", "line\r\n");
    scratch.Write("dump0.dmp", std::string(40, '\x01'));
    std::vector<ReportFile> files = BuildReportFiles(QString::fromStdString(scratch.dir.string() + "/"), ",");
    CDetails details(files, nullptr);
    details.show();
    QApplication::processEvents();
    for (int growth : {0, 180}) {
        SCOPED_TRACE(growth);
        details.resize(details.width() + growth, details.height());
        // The list is resized directly as well, so that its columns must be worked out again for a
        // new width.
        details.FileList()->resize(details.FileList()->width() + growth, details.FileList()->height());
        QApplication::processEvents();
        QTreeWidget* list = details.FileList();
        // Columns share the space inside the frame, hence one frame width off each side.
        const int width = list->width() - 2 * list->frameWidth();
        ASSERT_GT(width, 200);
        // These add up to 56, which leaves about 8 of 64 for "Size". At a width of 640 the columns
        // are 90, 180, 170 and 120, and the last gets 80.
        const int parts[] = {9, 18, 17, 12};
        int used = 0;
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(list->columnWidth(c), width * parts[c] / 64) << c;
            used += list->columnWidth(c);
        }
        EXPECT_NEAR(list->columnWidth(4), width - used, 1);
    }
    QTreeWidgetItem* head = details.FileList()->headerItem();
    EXPECT_TRUE(head->text(0).isEmpty());
    EXPECT_FALSE(head->icon(0).isNull());
    EXPECT_EQ(head->toolTip(0), "Send");
    const QPixmap strip = CDetails::HeaderImageStrip();
    EXPECT_EQ(strip.size(), QSize(48, 16));
    EXPECT_NE(CDetails::HeaderImage(0).toImage(), CDetails::HeaderImage(1).toImage());
}

// Every paragraph of the report window wraps inside it, whatever size the system's font has.
TEST(ReportWindow, ParagraphsWrapInsideTheWindowAtEveryFontSize)
{
    ReportScratch scratch;
    scratch.Write("log.log", "x");
    // The application font is shared by every test in the process, so it is kept here and put back
    // after the loop.
    const QFont original = QApplication::font();
    for (int pixels : {9, 11, 13, 16, 20, 24}) {
        SCOPED_TRACE(pixels);
        QFont font = original;
        font.setPixelSize(pixels);
        QApplication::setFont(font);
        CDlg dialog(scratch.Services());
        int checked = 0;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            // The dialog is never shown, so isVisible() would be false for every label; isHidden()
            // is true only for those hidden on purpose.
            if (!label->wordWrap() || label->isHidden() || label->text().isEmpty())
                continue;
            ++checked;
            // The height the wrapped text needs at the label's present width must not exceed the
            // height it was given, or its last lines would be cut off.
            EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
            const QRect inDialog(label->mapTo(&dialog, QPoint(0, 0)), label->size());
            EXPECT_TRUE(dialog.rect().contains(inDialog)) << label->text().toStdString();
        }
        // Without this the loop could skip every label and the test would still pass.
        EXPECT_GE(checked, 6);
        // No control is pushed under another: the buttons stay below the description box.
        EXPECT_GE(dialog.SendButton()->y(), dialog.Description()->y() + dialog.Description()->height());
        EXPECT_LE(dialog.SendButton()->y() + dialog.SendButton()->height(), dialog.height());
    }
    QApplication::setFont(original);
}

TEST(ReportWindow, TheTwoHiddenControlsAreThere)
{
    ReportScratch scratch;
    CDlg dialog(scratch.Services());
    auto* list = dialog.findChild<QTreeWidget*>("hiddenFileList");
    auto* hint = dialog.findChild<QLabel*>("hiddenHint");
    ASSERT_TRUE(list && hint);
    EXPECT_TRUE(list->isHidden());
    EXPECT_TRUE(hint->isHidden());
    EXPECT_EQ(hint->text(), "Please uncheck any file you do not wish to send.");
}

}  // namespace

namespace {

// Installed in a system folder the program keeps its files in the state folder; run from
// where it was built, beside itself.
TEST(ReportPaths, InstalledCopiesUseTheStateFolder)
{
    // The match is on whole folder names, with or without a closing slash: "/usrlocal/" and
    // "/optional/" merely begin with the same letters as "/usr" and "/opt".
    const struct {
        const char* directory;
        bool system;
    } folders[] = {
        {"/usr/bin/", true},       {"/usr/local/bin", true},          {"/opt/quorvex/bin/", true},
        {"/bin/", true},           {"/home/ann/src/quorvex/build/src/app/", false},
        {"/tmp/quorvex-roles-x/", false}, {"/usrlocal/", false},      {"/optional/", false},
    };
    for (const auto& f : folders)
        EXPECT_EQ(IsSystemFolder(f.directory), f.system) << f.directory;

    // Root gets the fixed folder whatever the environment says. For others an absolute state home
    // wins, an empty or relative one falls back to .local/state under the home, and with neither
    // there is no folder.
    const struct {
        bool root;
        const char* stateHome;
        const char* home;
        const char* state;
    } users[] = {
        {true, "/home/ann/.state", "/home/ann", "/var/log/quorvex"},
        {false, "/home/ann/.state", "/home/ann", "/home/ann/.state/quorvex"},
        {false, "", "/home/ann", "/home/ann/.local/state/quorvex"},
        {false, "relative", "/home/ann", "/home/ann/.local/state/quorvex"},
        {false, "", "", ""},
    };
    for (const auto& u : users)
        EXPECT_EQ(StateDirectoryFor(u.root, u.stateHome, u.home), u.state) << u.stateHome << " " << u.home;
}

}  // namespace
