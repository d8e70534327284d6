// The system converter runner against a stand-in converter first on PATH: its command line,
// the label typed once after the first output, the output passed on per read, the exit code,
// and the failures of starting it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "support/stand_in_converter.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"
#include "sysconv/system_converter.h"
#include "support/temp_dir.h"

namespace {

// Collects what the runner passes on, one entry for each AppendOutput call, in order of arrival.
// The mutex lets the calls come from a thread other than the test's while the test reads the
// pieces.
class Recorder : public IConverterOutput {
public:
    void AppendOutput(const std::string& text) override
    {
        // A test sets returned once RunSystemConverter has come back, so a call seen after that is
        // flagged as late. Both flags are atomic because they are used outside the lock.
        if (returned)
            lateCalls = true;
        std::lock_guard<std::mutex> hold(lock);
        pieces.push_back(text);
    }
    // Joins the pieces, so a check on the text does not depend on how the reads happened to divide
    // it.
    std::string All()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::string all;
        for (const auto& p : pieces)
            all += p;
        return all;
    }
    // Keeps the division into calls, for tests where the boundaries themselves matter.
    std::vector<std::string> Pieces()
    {
        std::lock_guard<std::mutex> hold(lock);
        return pieces;
    }
    std::atomic<bool> returned {false}, lateCalls {false};

private:
    std::mutex lock;
    std::vector<std::string> pieces;
};

std::string Repeat(const std::string& unit, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

const std::vector<std::string> kArguments = {"--force-unmount", "--", "/dev/sdz9"};

TEST(SystemConverter, LabelOutputAndExitCode)
{
    // One character of two bytes, which tells a limit in characters from a limit in bytes.
    const std::string e = "\xC3\xA9";
    const struct {
        const char* name;
        StandInPlan plan;
        std::string label;
        // Stays empty when the converter writes nothing, since the label is typed only after the
        // first output. A label of 300 two-byte characters arrives as 130 of them, 260 bytes, and
        // then the line end.
        std::string input;   // what the converter read
        // At most 8191 characters of one read are passed on and the rest of that read is dropped,
        // while the next burst still arrives: 10000 letters and then "end" give 8191 letters and
        // "end". With two-byte characters the same limit lets 16382 bytes through.
        std::string output;  // what was passed on, all reads together
        bool success;
    } cases[] = {
        {"one burst", {{"Converting...\n"}, 0}, "DATA", "DATA\r\n", "Converting...\n", true},
        {"several bursts, failure", {{"a\n", "b\n", "c\n"}, 1}, "DATA", "DATA\r\n", "a\nb\nc\n", false},
        {"empty label", {{"Label? "}, 0}, "", "\r\n", "Label? ", true},
        {"long label", {{"x"}, 0}, Repeat(e, 300), Repeat(e, 130) + "\r\n", "x", true},
        {"writes nothing", {{}, 0}, "DATA", "", "", true},
        {"writes nothing, fails", {{}, 3}, "DATA", "", "", false},
        {"more than 8191 characters in one read", {{std::string(10000, 'a'), "end"}, 0}, "D", "D\r\n",
         std::string(8191, 'a') + "end", true},
        {"characters, not bytes", {{Repeat(e, 9000), "end"}, 0}, "D", "D\r\n", Repeat(e, 8191) + "end", true},
        {"exactly 8191", {{std::string(8191, 'b')}, 0}, "D", "D\r\n", std::string(8191, 'b'), true},
        {"killed by a signal", {.bursts = {"bye\n"}, .killSelf = true}, "D", "D\r\n", "bye\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInConverter converter(c.plan);
        Recorder output;
        auto result = RunSystemConverter({"/dev/sdz9", c.label}, output);
        EXPECT_EQ(converter.Arguments(), kArguments);
        EXPECT_EQ(converter.Input(), c.input);
        EXPECT_EQ(output.All(), c.output);
        if (c.success) {
            // The message is evaluated only when the expectation fails, and then result is not
            // null.
            EXPECT_EQ(result, nullptr) << result->message;
        } else {
            // Must be an ASSERT, because the lines below dereference result. It leaves the whole
            // test, so later cases do not run after it fails.
            ASSERT_NE(result, nullptr);
            // Exit codes 1 and 3 and death by a signal all end in the same cause and text.
            EXPECT_EQ(result->cause, FailureCause::kRefused);
            EXPECT_EQ(result->message, kConvertingFailedText);
        }
    }
}

TEST(SystemConverter, ACharacterSplitBetweenReadsIsPassedOnWhole)
{
    // The first burst ends in the lead byte C3 and its continuation A9 opens the second. The lead
    // byte is held back and put before the next read, giving "ab" and then the whole character
    // with "z".
    StandInConverter converter({{"ab\xC3", "\xA9z"}, 0});
    Recorder output;
    EXPECT_EQ(RunSystemConverter({"/dev/sdz9", "L"}, output), nullptr);
    EXPECT_EQ(output.Pieces(), (std::vector<std::string> {"ab", "\xC3\xA9z"}));
}

TEST(SystemConverter, TheDeviceIsOneArgumentNeverReadByAShell)
{
    const struct {
        std::string device;
        std::string passed;
    } cases[] = {
        {"/tmp/a b;$(touch qvx-pwned)`touch qvx-pwned`.img", "/tmp/a b;$(touch qvx-pwned)`touch qvx-pwned`.img"},
        {"-f", "-f"},  // after "--": never taken for an option
        {"disk.img", "disk.img"},
    };
    for (const auto& c : cases) {
        StandInConverter converter({{"x"}, 0});
        Recorder output;
        EXPECT_EQ(RunSystemConverter({c.device, "L"}, output), nullptr);
        EXPECT_EQ(converter.Arguments(),
                  (std::vector<std::string> {"--force-unmount", "--", c.passed}));
        EXPECT_FALSE(std::filesystem::exists("qvx-pwned"));
        EXPECT_FALSE(std::filesystem::exists(converter.Dir() / "qvx-pwned"));
    }
}

TEST(SystemConverter, AFloodOfOutputNeverBlocksTheLabel)
{
    StandInPlan plan {{"start\n", "after\n"}, 0};
    // 17,825,792 bytes between the two bursts. The runner has to go on reading whatever the state
    // of the label; otherwise it could wait for the converter while the converter waits on a full
    // pipe.
    plan.flood = 17u << 20;  // more than any pipe holds
    StandInConverter converter(plan);
    Recorder output;
    ConverterJob job {"/dev/sdz9", "DATA"};
    // Lifts the limit per read, so the flood can be compared whole; with a limit, the excess of a
    // large read would be dropped.
    job.maxCharsPerRead = SIZE_MAX;  // as the command line passes it on
    EXPECT_EQ(RunSystemConverter(job, output), nullptr);
    EXPECT_EQ(converter.Input(), "DATA\r\n");
    EXPECT_EQ(output.All(), "start\n" + std::string(plan.flood, 'x') + "after\n");
}

TEST(SystemConverter, AConverterThatClosedItsInputStillShowsItsOutput)
{
    const auto old = std::filesystem::current_path();
    const TempDir scratch("qvx-sysconv-log");
    const std::filesystem::path dir = scratch.path;
    // The log is looked for under this directory, so the change comes before the reset and before
    // anything is logged.
    std::filesystem::current_path(dir);
    ResetLogStateForTesting();
    {
        StandInPlan plan {{"no input here\n", "still here\n"}, 0};
        // The label write then fails, but the result still follows the exit code 0 and both bursts
        // are shown.
        plan.closeInput = true;
        StandInConverter converter(plan);
        Recorder output;
        // SIGPIPE from the label write would end this test process.
        EXPECT_EQ(RunSystemConverter({"/dev/sdz9", "DATA"}, output), nullptr);
        EXPECT_EQ(output.All(), "no input here\nstill here\n");
    }
    ResetLogStateForTesting();
    std::ifstream in(dir / "DefaultLog.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    // 32 is EPIPE on Linux: the failed write is logged, not reported as a failed conversion.
    EXPECT_NE(log.find("pipe write last error: 32\r\n"), std::string::npos) << log;
    std::filesystem::current_path(old);
}

TEST(SystemConverter, ReturnsWhenTheConverterEndsAndPassesNothingOnAfterwards)
{
    StandInPlan plan {{"done\n"}, 0};
    // With the output still held open, end of file does not come when the converter exits, so the
    // runner cannot wait for it.
    plan.linger = true;  // a child of the converter keeps the output open and writes later
    StandInConverter converter(plan);
    Recorder output;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunSystemConverter({"/dev/sdz9", "D"}, output), nullptr);
    output.returned = true;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
    // Gives the lingering child time for its late write, which must not reach output.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_FALSE(output.lateCalls);
    EXPECT_EQ(output.All(), "done\n");
}

// The iterator's own descriptor is counted too, but equally in both counts, so comparing them
// stays exact.
std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(SystemConverter, LeavesNoDescriptorsOpen)
{
    LogInfo("descriptors counted from here");  // the log file stays open once written to
    const std::size_t before = OpenDescriptors();
    {
        // Each run sits in its own block, so what the helpers hold is released before the second
        // count. This one fails after starting, the next fails to start.
        StandInConverter converter({{"a\n", "b\n"}, 2});
        Recorder output;
        EXPECT_NE(RunSystemConverter({"/dev/sdz9", "D"}, output), nullptr);
    }
    {
        NoConverterOnPath none;
        Recorder output;
        EXPECT_NE(RunSystemConverter({"/dev/sdz9", "D"}, output), nullptr);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// Another conversion that holds the volume is named before anything starts; the converter,
// which takes the lock itself, is started only when it was free.
TEST(SystemConverter, AVolumeAnotherConversionHoldsIsNotHandedToTheConverter)
{
    // An array and not a pointer to a literal, because mkstemp writes the chosen name into it.
    char name[] = "/tmp/qvx-held-XXXXXX";
    const int made = ::mkstemp(name);
    ASSERT_GE(made, 0);
    ::close(made);
    for (const bool held : {true, false}) {
        StandInConverter converter({{"x"}, 0});
        // Held in the first round and released at its end, so the second round finds the same file
        // free. -1 stands for no lock.
        UniqueFd lock(held ? TakeConverterLock(name, VolumeAccess::kReadOnly) : -1);
        // Without the lock really taken, the held round would prove nothing.
        ASSERT_EQ(lock.IsOpen(), held);
        Recorder output;
        auto result = RunSystemConverter({name, "L"}, output);
        EXPECT_EQ(converter.Ran(), !held);
        if (held) {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->cause, FailureCause::kRefused);
            EXPECT_EQ(result->message, kVolumeInUseText);
        } else {
            EXPECT_EQ(result, nullptr);
        }
    }
    ::unlink(name);
}

TEST(SystemConverter, FailuresToStart)
{
    {
        NoConverterOnPath none;
        Recorder output;
        auto result = RunSystemConverter({"/dev/sdz9", "D"}, output);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->cause, FailureCause::kConverterMissing);
        EXPECT_EQ(result->message, "CreateProcess");
        EXPECT_EQ(result->code, ENOENT);
        EXPECT_EQ(output.All(), "");
    }
    {
        // No descriptor can be opened: the pipes cannot be made. Run apart, in a child.
        StandInConverter converter({{"x"}, 0});
        // The limit set below would break the rest of the test program, so only the child gets it
        // and reports through its exit code.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rlimit none {0, 0};
            ::getrlimit(RLIMIT_NOFILE, &none);
            // Lowers only the soft limit. Descriptors already open keep working, but each new one
            // fails with EMFILE.
            none.rlim_cur = 0;
            ::setrlimit(RLIMIT_NOFILE, &none);
            Recorder output;
            auto result = RunSystemConverter({"/dev/sdz9", "D"}, output);
            ::_exit(result && result->cause == FailureCause::kConverterNotStarted && result->message == "CreatePipe" && result->code == EMFILE ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(converter.Ran());
    }
}

}  // namespace
