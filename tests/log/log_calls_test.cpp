/*
 * Checks how a log message becomes a line and where the line goes. Format passes its arguments to
 * the formatter directly, while the other tests call the log functions and read back what was
 * stored. Without a sink the lines go to DefaultLog.log in the working directory, and with the
 * shared memory sink they go to a block that its creator drains. The sink and the file are
 * process-wide state, so the fixture resets them around each test and works in a directory of its
 * own.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/shared_log_block.h"

namespace {

namespace fs = std::filesystem;

std::string Format(const char* format, ...)
{
    char line[kLogLineBuffer];
    va_list args;
    va_start(args, format);
    std::size_t n = FormatLogLine(line, format, args);
    va_end(args);
    // The string is built from the returned length, which counts the CR LF.
    return std::string(line, n);
}

TEST(LogLine, EndsWithCrLfAndLongMessagesAreCutInsideTheBuffer)
{
    EXPECT_EQ(Format("copied %d of %s", 3, "files"), "copied 3 of files\r\n");
    std::string longText(5000, 'a');
    std::string line = Format("%s", longText.c_str());
    // The limit applies to the message alone; the two extra bytes are the CR LF, kept even when
    // the text is cut.
    EXPECT_EQ(line.size(), kLogMaxMessage + 2);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

TEST(LogLine, ACutNeverSplitsAUtf8Character)
{
    // 2044 ASCII bytes then a 3-byte character: the character would end past the limit.
    std::string text(kLogMaxMessage - 1, 'a');
    text += "\xE2\x82\xAC";  // euro sign
    // One byte of the character would still fit, but all three are dropped.
    std::string line = Format("%s", text.c_str());
    EXPECT_EQ(line, std::string(kLogMaxMessage - 1, 'a') + "\r\n");
}

// Runs `body` in a fresh temporary working directory with the process log state reset.
class LogState : public ::testing::Test {
protected:
    void SetUp() override
    {
        old = fs::current_path();
        dir = fs::temp_directory_path() / ("qvx-log-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::current_path(dir);
        // The reset comes after the change of directory, so the first log call starts anew in the
        // temporary one.
        ResetLogStateForTesting();
    }
    void TearDown() override
    {
        // The state is reset before its directory is removed, so the next test does not inherit
        // this one's log.
        ResetLogStateForTesting();
        fs::current_path(old);
        fs::remove_all(dir);
    }
    static std::string Slurp(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path old, dir;
};

TEST_F(LogState, WithoutASinkTheFirstCallTruncatesDefaultLogAndKeepsLevelsTwoToFour)
{
    { std::ofstream(dir / "DefaultLog.log") << "old text\r\n"; }
    // Only the first call empties the file. If each did, just the last line would remain.
    LogInfo("info %d", 2);
    LogWarning("warning");
    LogError("error %s", "four");
    EXPECT_EQ(Slurp(dir / "DefaultLog.log"), "info 2\r\nwarning\r\nerror four\r\n");
}

TEST_F(LogState, TheWorkerSinkStoresLevelsTwoAndUpInTheSharedBlock)
{
    // The block has to exist before the sink is installed, because a writer can only attach to one
    // already created.
    SharedLogBlock supervisor(SharedLogBlock::Mode::Create);
    InstallSharedMemoryLog();
    LogInfo("worker started");
    LogError("failed: %s", "n\xC3\xA4me");
    auto text = supervisor.Drain();
    supervisor.Unlink();
    EXPECT_EQ(text, std::optional<std::string>("worker started\r\nfailed: n\xC3\xA4me\r\n"));
    EXPECT_FALSE(fs::exists(dir / "DefaultLog.log"));
}

}  // namespace
