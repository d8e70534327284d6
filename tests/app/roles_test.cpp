// The roles as real processes: supervisor, worker (offscreen) and report stand-in, driven by
// the test build's seams (src/app/test_hooks.h).
#include <gtest/gtest.h>

#include "support/role_sandbox.h"

namespace {

const std::string kAlreadyRunning = "This program has been running!";

class RolesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The supervisor insists on administrator rights.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
    }
    RoleSandbox box;
};

std::vector<std::string> WorkerLines(const std::string& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : Lines(log))
        if (line.rfind("worker line ", 0) == 0)
            lines.push_back(line);
    return lines;
}

std::vector<std::string> Numbered(int count)
{
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back("worker line " + std::to_string(i));
    return lines;
}

TEST_F(RolesTest, WorkerLinesReachTheLogInOrderAndANewRunStartsItAfresh)
{
    // Lines logged over several wake-ups of 50 ms, then a normal end: no report.
    box.env["QUORVEX_TEST_WORKER"] = "exit:400";
    ASSERT_EQ(RoleSandbox::Wait(box.Start()), 0);
    std::string log = ReadText(box.Dir() / "log.log");
    EXPECT_EQ(WorkerLines(log), Numbered(400));
    EXPECT_NE(log.find("worker done\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(box.Dir() / "report"));
    EXPECT_FALSE(fs::exists(box.Dir() / "dump0.dmp"));
    EXPECT_FALSE(fs::exists(box.Dir() / "messages"));

    fs::remove(box.Dir() / "workers");
    box.env["QUORVEX_TEST_WORKER"] = "exit:3";
    ASSERT_EQ(RoleSandbox::Wait(box.Start()), 0);
    EXPECT_EQ(WorkerLines(ReadText(box.Dir() / "log.log")), Numbered(3));
}

TEST_F(RolesTest, ASecondSupervisorOrWorkerIsRefusedAndLeavesTheFirstAlone)
{
    box.env["QUORVEX_TEST_WORKER"] = "hold";
    pid_t first = box.Start();
    std::vector<pid_t> workers = box.Workers(1);
    ASSERT_EQ(workers.size(), 1u);

    EXPECT_EQ(RoleSandbox::Wait(box.Start()), 1);
    EXPECT_EQ(ReadText(box.Dir() / "messages"), kAlreadyRunning + "\n");
    fs::remove(box.Dir() / "messages");
    EXPECT_EQ(RoleSandbox::Wait(box.Start({"-run"})), 1);
    EXPECT_EQ(ReadText(box.Dir() / "messages"), kAlreadyRunning + "\n");

    EXPECT_TRUE(RoleSandbox::Running(first));
    EXPECT_EQ(::kill(workers[0], 0), 0);
    // The worker's end ends its supervisor, without a report.
    ::kill(workers[0], SIGTERM);
    EXPECT_EQ(RoleSandbox::Wait(first, 10), 0);
    EXPECT_FALSE(fs::exists(box.Dir() / "report"));
}

TEST_F(RolesTest, AnUnknownSwitchIsLoggedToDefaultLogAndShowsNothing)
{
    for (const char* arg : {"-RUN", "-Run", "run", "-REPORT", "-report2", ""}) {
        SCOPED_TRACE(arg);
        fs::remove(box.Dir() / "DefaultLog.log");
        EXPECT_EQ(RoleSandbox::Wait(box.Start({arg}), 10), 2);
        EXPECT_EQ(ReadText(box.Dir() / "DefaultLog.log"), "Invlidate command line param.\r\n");
        EXPECT_FALSE(fs::exists(box.Dir() / "messages"));
        EXPECT_FALSE(fs::exists(box.Dir() / "workers"));
    }
}

TEST_F(RolesTest, WithoutAdministratorRightsTheSupervisorOnlySaysSo)
{
    fs::permissions(box.Dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    std::ofstream(box.Dir() / "messages").close();
    fs::permissions(box.Dir() / "messages", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    EXPECT_EQ(RoleSandbox::Wait(box.Start({}, 65534), 10), 1);
    const std::string text = ReadText(box.Dir() / "messages");
    EXPECT_EQ(text.rfind("You must have administrator rights to run this program.\n\n", 0), 0u) << text;
    // And how to start it with them.
    for (const char* how : {"pkexec quorvex", "sudo quorvex", "menu"})
        EXPECT_NE(text.find(how), std::string::npos) << how;
    EXPECT_FALSE(fs::exists(box.Dir() / "workers"));
}

struct CrashCase {
    friend void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* worker;
    bool killWithSegv;
    const char* dumpSays;
};

class CrashTest : public RolesTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashTest, ACrashedWorkerLeavesADumpAndTheLogAndBringsUpTheReport)
{
    const CrashCase& c = GetParam();
    box.env["QUORVEX_TEST_WORKER"] = c.worker;
    pid_t supervisor = box.Start();
    if (c.killWithSegv) {
        std::vector<pid_t> workers = box.Workers(1);
        ASSERT_EQ(workers.size(), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(workers[0], SIGSEGV);
    }
    ASSERT_EQ(RoleSandbox::Wait(supervisor), 0);
    ASSERT_TRUE(box.WaitForFile("report"));
    EXPECT_EQ(Lines(ReadText(box.Dir() / "report")).size(), 1u);

    // The supervisor does not wait for the dump; the worker finishes it on its own.
    std::vector<pid_t> workers = box.Workers(1);
    ASSERT_EQ(workers.size(), 1u);
    ASSERT_TRUE(RoleSandbox::WaitGone(workers[0]));
    std::string dump = ReadText(box.Dir() / "dump0.dmp");
    EXPECT_NE(dump.find(c.dumpSays), std::string::npos) << dump.substr(0, 400);
    EXPECT_NE(dump.find("[registers]\n"), std::string::npos);
    EXPECT_NE(dump.find("[stack]\n#0 0x"), std::string::npos);
    EXPECT_NE(dump.find(box.Exe().string() + "+0x"), std::string::npos) << "frames name their module";
    EXPECT_NE(dump.find("[maps]\n"), std::string::npos);
    EXPECT_EQ(fs::status(box.Dir() / "dump0.dmp").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(box.Dir() / "dump1.dmp"));

    std::string log = ReadText(box.Dir() / "log.log");
    if (std::string(c.worker) == "crash:40") {
        EXPECT_EQ(WorkerLines(log), Numbered(40));
        EXPECT_NE(log.find("worker done"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashTest,
    ::testing::Values(CrashCase {"NullStore", "crash:40", false, "signal 11 SIGSEGV\ncode 1\nfault address 0x0000000000000000\n"},
                      CrashCase {"KillSegv", "hold", true, "signal 11 SIGSEGV\n"},
                      CrashCase {"OutOfMemory", "badalloc", false, "signal 0 std::bad_alloc\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RolesTest, OutOfMemoryShowsTheMemoryProblemBox)
{
    box.env["QUORVEX_TEST_WORKER"] = "badalloc";
    ASSERT_EQ(RoleSandbox::Wait(box.Start()), 0);
    EXPECT_EQ(ReadText(box.Dir() / "messages"),
              "has encountered a memory problem and needs to close.\nWe are sorry for the inconvenience.\n"
              "You can enlarge your virtual memory and try again.\n");
}

TEST_F(RolesTest, ACrashSignalAsTheFirstWakeUpAfterARestartIsIgnoredOnce)
{
    // The first worker asks for a restart and sends a crash signal 200 ms later, long before
    // the 5-second wake-up: the cycle's first wake-up, excused.
    box.env["QUORVEX_TEST_WAKE_MS"] = "5000";
    box.env["QUORVEX_TEST_WORKER"] = "restart:200,exit:100";
    ASSERT_EQ(RoleSandbox::Wait(box.Start()), 0);
    EXPECT_EQ(box.Workers(2).size(), 2u);
    EXPECT_FALSE(fs::exists(box.Dir() / "report"));
    std::string log = ReadText(box.Dir() / "log.log");
    EXPECT_NE(log.find("worker asks for a restart\r\n"), std::string::npos);
    EXPECT_EQ(WorkerLines(log), Numbered(100));
}

TEST_F(RolesTest, ACrashSignalAfterATimeOutOfTheRestartedCycleIsNotIgnored)
{
    box.env["QUORVEX_TEST_WAKE_MS"] = "50";
    box.env["QUORVEX_TEST_WORKER"] = "restart:600,hold";
    ASSERT_EQ(RoleSandbox::Wait(box.Start()), 0);
    EXPECT_TRUE(box.WaitForFile("report"));
    EXPECT_EQ(box.Workers(2).size(), 2u);
}

}  // namespace

namespace {

// A worker started by hand while one runs is refused before it touches the log block: the
// running worker's lines that the supervisor has not drained yet still reach the log.
TEST_F(RolesTest, ARefusedWorkerLeavesTheRunningWorkersUndrainedLinesAlone)
{
    box.env["QUORVEX_TEST_WAKE_MS"] = "600000";  // the supervisor drains only when woken
    box.env["QUORVEX_TEST_WORKER"] = "log:30";
    const pid_t supervisor = box.Start();
    const std::vector<pid_t> workers = box.Workers(1);
    ASSERT_EQ(workers.size(), 1u);
    ASSERT_TRUE(box.WaitForFile("messages"));
    for (int i = 0; i < 1000 && Lines(ReadText(box.Dir() / "messages")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Lines(ReadText(box.Dir() / "messages")), (std::vector<std::string> {"logged"}));

    EXPECT_EQ(RoleSandbox::Wait(box.Start({"-run"})), 1);
    EXPECT_EQ(Lines(ReadText(box.Dir() / "messages")), (std::vector<std::string> {"logged", kAlreadyRunning}));

    // The running worker ends; the supervisor wakes, drains once more and ends.
    ::kill(workers[0], SIGTERM);
    EXPECT_GE(RoleSandbox::Wait(supervisor), 0);
    EXPECT_EQ(WorkerLines(ReadText(box.Dir() / "log.log")), Numbered(30));
}

// Without a usable display the worker and the report say so in one line on stderr (the
// worker in the log too) and end with a failure: no crash, no dump, no report.
TEST_F(RolesTest, WithoutADisplayWorkerAndReportEndWithAOneLineMessage)
{
    box.env["QT_QPA_PLATFORM"] = "xcb";
    box.env["DISPLAY"] = ":97531";
    box.env.erase("QUORVEX_TEST_REPORT_MARK");
    box.stderrPath = (box.Dir() / "stderr").string();
    const std::string expected = "quorvex: no usable display (cannot open the X display \":97531\"); start it from a "
                                 "desktop session.";
    const struct {
        const char* role;
        std::vector<std::string> args;
        int exitCode;
    } roles[] = {{"worker", {"-run"}, 3}, {"report", {"-report"}, 3}, {"supervisor with its worker", {}, 3}};
    for (const auto& r : roles) {
        SCOPED_TRACE(r.role);
        fs::remove(box.Dir() / "stderr");
        EXPECT_EQ(RoleSandbox::Wait(box.Start(r.args)), r.exitCode);
        const std::vector<std::string> lines = Lines(ReadText(box.Dir() / "stderr"));
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << ReadText(box.Dir() / "stderr");
        for (const auto& entry : fs::directory_iterator(box.Dir()))
            EXPECT_EQ(entry.path().filename().string().rfind("dump", 0), std::string::npos) << entry.path();
        EXPECT_FALSE(fs::exists(box.Dir() / "report"));
    }
    // The supervisor's worker logged it to the shared block, which reached the log.
    EXPECT_NE(ReadText(box.Dir() / "log.log").find(expected), std::string::npos);
}

}  // namespace

namespace {

// Each run begins its own log at its start and the earlier runs' logs are kept: a crash in a
// run that logged nothing reports that run's (empty) log, and the run before keeps its own.
TEST_F(RolesTest, EachRunBeginsItsLogAndTheEarlierOnesAreKept)
{
    box.env["QUORVEX_TEST_WORKER"] = "exit:5";
    ASSERT_EQ(RoleSandbox::Wait(box.Start()), 0);
    fs::remove(box.Dir() / "workers");
    box.env["QUORVEX_TEST_WORKER"] = "hold";
    const pid_t supervisor = box.Start();
    const std::vector<pid_t> workers = box.Workers(1);
    ASSERT_EQ(workers.size(), 1u);
    ::kill(workers[0], SIGSEGV);
    ASSERT_EQ(RoleSandbox::Wait(supervisor), 0);
    ASSERT_TRUE(box.WaitForFile("report"));
    EXPECT_TRUE(WorkerLines(ReadText(box.Dir() / "log.log")).empty());
    EXPECT_EQ(WorkerLines(ReadText(box.Dir() / "log.1.log")), Numbered(5));

    // A handful of runs are kept, the oldest going first.
    for (int run = 0; run < 5; ++run) {
        fs::remove(box.Dir() / "workers");
        box.env["QUORVEX_TEST_WORKER"] = "exit:" + std::to_string(run + 1);
        ASSERT_EQ(RoleSandbox::Wait(box.Start()), 0);
    }
    EXPECT_EQ(WorkerLines(ReadText(box.Dir() / "log.log")), Numbered(5));
    EXPECT_EQ(WorkerLines(ReadText(box.Dir() / "log.4.log")), Numbered(1));
    EXPECT_FALSE(fs::exists(box.Dir() / "log.5.log"));
}

}  // namespace
