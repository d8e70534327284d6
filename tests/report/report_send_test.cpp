// Sending: the archive read back by Python's zipfile, and xdg-email stood in for by a script
// first on PATH that keeps its arguments.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>

#include "report/report_dialog.h"
#include "report/report_handover.h"
#include "report/report_send.h"
#include "support/report_support.h"

namespace {

// Returns what the command wrote to standard output. Its exit status is dropped and a pipe that
// cannot be opened gives an empty string, so callers notice a failure by the missing text.
std::string RunShell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (pipe)
        ::pclose(pipe);
    return out;
}

// One line per entry: name, method, the extra field ids, and whether the contents match the
// file of that name in `dir`; then the result of testzip.
std::string ReadZip(const fs::path& archive, const fs::path& dir)
{
    // Extra fields are a chain of blocks, each with a two-byte id and a two-byte length ahead of
    // its data, so the loop steps 4 + size bytes at a time. The year test catches entries stamped
    // with the ZIP format's 1980 starting date instead of a real time.
    std::string script = R"(
import sys, zipfile, struct, os
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    ids, extra = [], i.extra
    while len(extra) >= 4:
        tag, size = struct.unpack('<HH', extra[:4]); ids.append(hex(tag)); extra = extra[4 + size:]
    same = z.read(i.filename) == open(os.path.join(sys.argv[2], i.filename), 'rb').read()
    print(i.filename, i.compress_type, ','.join(ids), same, i.date_time[0] >= 2020)
print('bad' if z.testzip() else 'ok')
)";
    // The quoted 'PY' marker keeps the shell from expanding anything in the script. The archive
    // and the folder arrive as sys.argv[1] and sys.argv[2].
    return RunShell("python3 -c \"$(cat <<'PY'\n" + script + "\nPY\n)\" '" + archive.string() + "' '" + dir.string() + "'");
}

// Puts a stand-in xdg-email (or none) first on PATH for the life of the object.
class MailStandIn {
public:
    // With `present` false, PATH holds nothing but the empty bin folder, so an xdg-email installed
    // on the machine is not found either. With it true the old PATH stays behind bin, because the
    // tests still need python3 and other tools.
    MailStandIn(const fs::path& dir, bool present, int exitCode = 0) : bin(dir / "bin"), args(dir / "mail-args")
    {
        fs::create_directories(bin);
        if (present) {
            // The script writes each argument followed by a line "--", then ends with the wanted
            // status. The stream is a temporary, closed at the end of the statement, so the script
            // is complete before anything can run it.
            std::ofstream(bin / "xdg-email") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > '"
                                              << args.string() << "'\nexit " << exitCode << "\n";
            fs::permissions(bin / "xdg-email", fs::perms::owner_all);
        }
        // getenv returns null for an unset variable, which must not reach a std::string.
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        ::setenv("PATH", (bin.string() + (present ? ":" + oldPath : std::string())).c_str(), 1);
    }
    ~MailStandIn() { ::setenv("PATH", oldPath.c_str(), 1); }

    // The arguments the stand-in received; empty when it never ran.
    std::vector<std::string> Args() const
    {
        // Undoes the script's format: lines are gathered until a "--" closes the argument. `first`
        // keeps a newline from being put before the first line, so "a\nb" comes back whole and an
        // empty argument stays an empty string. Arguments such as "--utf8" are not mistaken for
        // the mark because the whole line is compared.
        std::vector<std::string> out;
        std::ifstream in(args);
        std::string line, arg;
        bool first = true;
        while (std::getline(in, line)) {
            if (line == "--") {
                out.push_back(arg);
                arg.clear();
                first = true;
            } else {
                arg += (first ? "" : "\n") + line;
                first = false;
            }
        }
        return out;
    }

private:
    fs::path bin, args;
    std::string oldPath;
};

// %1 is the archive's path and %2 the support address.
const char* const kNotSent = "The error report was not sent.  Please send the file\r\n    '%1'\r\nto %2.";

TEST(ReportZip, TheArchiveHoldsExactlyTheCheckedFilesDeflatedWithTimestamps)
{
    ReportScratch scratch;
    std::string log;
    for (int i = 0; i < 2000; ++i)
        log += "line " + std::to_string(i) + "\r\n";
    scratch.Write("log.log", log);
    // Varied bytes instead of a run of zeros, so contents that were shifted or cut would not
    // compare equal.
    std::string dump(70000, '\0');
    for (std::size_t i = 0; i < dump.size(); ++i)
        dump[i] = static_cast<char>((i * 2654435761u) >> 13);
    scratch.Write("dump0.dmp", dump);
    ReportServices services = scratch.Services();
    std::vector<ReportFile> files = BuildReportFiles(services.directory, ",");
    ASSERT_EQ(files.size(), 2u);

    // A listing line reads: name, method 8 (deflate), extra field 0x5455 (the extended timestamp),
    // contents equal, year plausible.
    struct Case {
        int logSend, dumpSend;
        int added;
        std::string listing;
    } cases[] = {
        {1, 1, 2, "log.log 8 0x5455 True True\ndump0.dmp 8 0x5455 True True\nok\n"},
        {1, 0, 1, "log.log 8 0x5455 True True\nok\n"},
        {0, 1, 1, "dump0.dmp 8 0x5455 True True\nok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        files[0].send = c.logSend;
        files[1].send = c.dumpSend;
        // All cases write to the same path. The second and third would list an entry too many if
        // the archive were added to rather than replaced.
        EXPECT_EQ(ZipReportFiles(files, services.archivePath), c.added);
        EXPECT_EQ(ReadZip(scratch.dir / "quorvex.zip", scratch.dir), c.listing);
    }
    // "Defl:N" is how unzip names normal deflate, a second opinion besides Python's.
    EXPECT_NE(RunShell("unzip -v '" + (scratch.dir / "quorvex.zip").string() + "'").find("Defl:N"), std::string::npos);

    // Nothing checked, or the checked file gone: no archive is made.
    fs::remove(scratch.dir / "quorvex.zip");
    files[0].send = files[1].send = 0;
    EXPECT_EQ(ZipReportFiles(files, services.archivePath), 0);
    // log.log is still on disk here but unmarked, so it must not step in for the missing dump.
    files[1].send = 1;
    fs::remove(scratch.dir / "dump0.dmp");
    EXPECT_EQ(ZipReportFiles(files, services.archivePath), 0);
    EXPECT_FALSE(fs::exists(scratch.dir / "quorvex.zip"));
}

TEST(ReportSend, TheMailClientGetsTheSubjectTheNoteAndTheArchive)
{
    ReportScratch scratch;
    scratch.Write("log.log", "worker line 0\r\n");
    scratch.Write("dump0.dmp", std::string(300, '\x7f'));
    MailStandIn mail(scratch.dir, true);
    CDlg dialog(scratch.Services());
    // Changes the dialog's own list, the one the Send button works from.
    dialog.Files()[1].send = 0;
    dialog.Description()->setPlainText(QStringLiteral("I pressed Convert >\nand it vanished"));
    dialog.SendButton()->click();

    std::string archive = (scratch.dir / "quorvex.zip").string();
    // The note travels as one argument with its line break intact, and the address comes last. The
    // arguments are read straight after click(), so the click must not return before the mail
    // command has finished.
    EXPECT_EQ(mail.Args(), (std::vector<std::string> {"--utf8", "--subject", "Error report for Quorvex", "--body",
                                                       "I pressed Convert >\nand it vanished", "--attach", archive,
                                                       kSupportAddress}));
    // The unmarked dump is absent from the archive, although its file is still in the folder.
    EXPECT_EQ(ReadZip(archive, scratch.dir), "log.log 8 0x5455 True True\nok\n");
    EXPECT_TRUE(scratch.messages.empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ReportSend, WhatIsAskedWhenNothingOrOnlyANoteGoesOut)
{
    ReportScratch scratch;
    scratch.Write("log.log", "x");
    MailStandIn mail(scratch.dir, true);

    // Nothing checked, no description: asked to choose, nothing started, the dialog stays.
    CDlg dialog(scratch.Services());
    dialog.Files()[0].send = 0;
    dialog.SendButton()->click();
    ASSERT_EQ(scratch.messages.size(), 1u);
    EXPECT_EQ(scratch.messages[0].text.toStdString(),
              "Please select a file to send, or enter  \r\na message describing the problem.");
    EXPECT_TRUE(mail.Args().empty());
    EXPECT_FALSE(fs::exists(scratch.dir / "quorvex.zip"));
    EXPECT_EQ(dialog.result(), 0);

    // A description alone goes out without an attachment.
    dialog.Description()->setPlainText(QStringLiteral("only words"));
    // The same dialog is used again: the refusal above must leave it in working order, with the
    // log still unmarked.
    dialog.SendButton()->click();
    EXPECT_EQ(mail.Args(), (std::vector<std::string> {"--utf8", "--subject", "Error report for Quorvex", "--body",
                                                       "only words", kSupportAddress}));
    EXPECT_FALSE(fs::exists(scratch.dir / "quorvex.zip"));
    // Still just the message from the first attempt; the second one asked nothing.
    EXPECT_EQ(scratch.messages.size(), 1u);
}

TEST(ReportSend, DontSendWritesNothingAndStartsNothing)
{
    ReportScratch scratch;
    scratch.Write("log.log", "x");
    MailStandIn mail(scratch.dir, true);
    CDlg dialog(scratch.Services());
    dialog.Description()->setPlainText(QStringLiteral("typed, then not sent"));
    dialog.DontSendButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(fs::exists(scratch.dir / "quorvex.zip"));
    EXPECT_TRUE(mail.Args().empty());
    EXPECT_TRUE(scratch.messages.empty());
    // Enter presses a dialog's default button, so a stray Enter declines instead of sending.
    EXPECT_TRUE(dialog.DontSendButton()->isDefault());
}

// When no mail carries the description, it goes into the archive the user is asked to send,
// beside the files, and the message says so.
TEST(ReportSend, ADescriptionNoMailCarriedGoesIntoTheArchive)
{
    ReportScratch scratch;
    scratch.Write("log.log", "the log");
    MailStandIn mail(scratch.dir, true, 3);
    CDlg dialog(scratch.Services());
    dialog.Description()->setPlainText(QString::fromUtf8("I pressed Convert >\nand it vanished \u00e9"));
    dialog.SendButton()->click();
    const fs::path archive = scratch.dir / "quorvex.zip";
    // Names are sorted, so the order of entries in the archive does not matter. The text is
    // decoded as UTF-8, which the accented letter puts to the test.
    EXPECT_EQ(RunShell("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                       "print(sorted(z.namelist())); sys.stdout.write(z.read('description.txt').decode())\" '" +
                       archive.string() + "'"),
              "['description.txt', 'log.log']\nI pressed Convert >\nand it vanished \u00e9");
    ASSERT_EQ(scratch.messages.size(), 1u);
    const std::string text = scratch.messages[0].text.toStdString();
    EXPECT_NE(text.find("The description you typed is in the file too, as description.txt."), std::string::npos)
        << text;
    // The description exists only inside the archive; no loose copy is left beside the log.
    EXPECT_FALSE(fs::exists(scratch.dir / "description.txt"));
}

// Tab leaves the description for the next control, as in the rest of the window; Ctrl+Tab
// types a tab into it.
TEST(ReportDialog, TabMovesOnAndCtrlTabTypesATab)
{
    ReportScratch scratch;
    CDlg dialog(scratch.Services());
    dialog.show();
    // Qt gives keyboard focus only within the active window, so without this the focus checks
    // below would have nothing to look at.
    QApplication::setActiveWindow(&dialog);
    dialog.Description()->setFocus();
    QTest::keyClick(dialog.Description(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(dialog.Description()->toPlainText(), "\t");
    EXPECT_EQ(QApplication::focusWidget(), dialog.Description());
    QTest::keyClick(dialog.Description(), Qt::Key_Tab);
    // Unchanged text shows that the plain Tab typed nothing; the next check shows that it moved
    // the focus.
    EXPECT_EQ(dialog.Description()->toPlainText(), "\t");
    EXPECT_NE(QApplication::focusWidget(), dialog.Description());
}

TEST(ReportSend, AMailThatDoesNotGoOutNamesTheArchiveTheAddressAndWhy)
{
    // `texts` lists just the messages that come before the not-sent one, which every case ends
    // with. A missing xdg-email therefore shows two messages and a failing one shows one. Statuses
    // 3 and 4 have their own wording, and another status such as 9 is quoted as a number.
    struct Case {
        const char* name;
        bool present;
        int exitCode;
        std::vector<std::string> captions;  // empty: the program's own name
        std::vector<std::string> texts;
        const char* why;                    // in words, after the not-sent sentence
    } cases[] = {
        {"no xdg-email", false, 0, {"", ""}, {"Failed to load xdg-email."},
         "xdg-email is not installed (package xdg-utils)"},
        {"no mail client", true, 3, {""}, {}, "no mail client could be found"},
        {"the mail client failed", true, 4, {""}, {}, "the mail client could not be started"},
        {"an unknown status", true, 9, {""}, {}, "xdg-email ended with exit status 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportScratch scratch;
        scratch.Write("dump0.dmp", "d");
        MailStandIn mail(scratch.dir, c.present, c.exitCode);
        CDlg dialog(scratch.Services());
        dialog.SendButton()->click();
        std::string archive = (scratch.dir / "quorvex.zip").string();
        std::vector<std::string> texts = c.texts;
        // Both values go into one arg() call, so a percent sign in the path cannot be taken for a
        // placeholder.
        texts.push_back(QString::fromLatin1(kNotSent).arg(QString::fromStdString(archive), kSupportAddress).toStdString() +
                        "\r\n\r\nThe mail client did not open: " + c.why + ".");
        std::vector<std::string> shown, captions;
        for (const RecordedMessage& m : scratch.messages) {
            shown.push_back(m.text.toStdString());
            captions.push_back(m.caption.toStdString());
        }
        EXPECT_EQ(shown, texts);
        EXPECT_EQ(captions, c.captions);
        if (!c.present) {
            EXPECT_EQ(scratch.messages[0].icon, QMessageBox::Critical);
        }
        // The message asks the user to send this file by hand, so it has to outlive the failed
        // attempt, and the dialog still closes as accepted.
        EXPECT_TRUE(fs::exists(archive));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

}  // namespace

namespace {

// Run through pkexec or sudo, the archive is root's in a folder only root can enter: the
// desktop's user gets a copy in their own state folder, theirs and private.
TEST(ReportHandOver, TheArchiveIsCopiedForTheInvokingUser)
{
    // Changing a file's owner and acting as another user both need root, so an ordinary test run
    // skips this.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to write as another user";
    ReportScratch scratch;
    // The different ending shows up a copy that stops early.
    const fs::path archive = scratch.Write("quorvex.zip", std::string(70000, 'z') + "end");
    const fs::path home = scratch.dir / "home";
    fs::create_directory(home);
    // The user must be able to pass through the scratch folder to their home.
    fs::permissions(scratch.dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const uid_t uid = 65534;
    // The state folder is made with the user's own rights, so the home must belong to them first.
    ASSERT_EQ(::chown(home.c_str(), uid, uid), 0);

    std::string error;
    // Returns the path of the copy, or an empty string with the reason left in `error`.
    const std::string copy = HandArchiveTo(archive.string(), DesktopUser {uid, uid, home.string()}, &error);
    ASSERT_EQ(copy, (home / ".local/state/quorvex/quorvex.zip").string()) << error;
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((home / ".local/state/quorvex").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::ifstream in(copy, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, std::string(70000, 'z') + "end");

    // A link planted where the copy goes is never followed.
    const fs::path victim = scratch.Write("victim", "keep");
    // The earlier copy has to go first, since a link cannot be created over an existing name.
    fs::remove(copy);
    fs::create_symlink(victim, copy);
    EXPECT_EQ(HandArchiveTo(archive.string(), DesktopUser {uid, uid, home.string()}, &error), "");
    // The returned "" alone would not prove that the link's target was left untouched.
    std::ifstream kept(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep");

    // A home the user cannot write to: no copy, and the reason.
    const fs::path rootHome = scratch.dir / "roots";
    fs::create_directory(rootHome);
    // The folder is root's and closed to everyone else. Root itself could write here, so the
    // failure shows that the copy is attempted with the user's rights.
    fs::permissions(rootHome, fs::perms::owner_all);
    EXPECT_EQ(HandArchiveTo(archive.string(), DesktopUser {uid, uid, rootHome.string()}, &error), "");
    EXPECT_EQ(error, "cannot make the user's state folder");
}

}  // namespace
