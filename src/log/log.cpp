/*
 * Turns printf-style log calls into single lines and routes each by level: up to LOG_DEBUG to
 * debug output, from there up to LOG_ERROR to the installed sink. A sink is installed either by
 * asking for the shared-memory one or by the first line logged, which opens the default file or,
 * with an empty path, discards. The first choice stays until the state is reset, so both the
 * default path and the shared-memory sink have to be set before anything is logged.
 */
#include "log/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "log/debug_output.h"
#include "log/file_log.h"
#include "log/mapping_log.h"

namespace {

// Process-wide log state. Set during start-up before other threads exist, so unlocked.
ILog* currentSink = nullptr;
int threshold = 0;

std::unique_ptr<CFileLog> fileSink;
std::unique_ptr<CFMappingLog> mappingSink;
std::string defaultLogFile = "DefaultLog.log";

// Takes every line and keeps none.
class DiscardLog : public ILog {
public:
    bool Open(const std::u16string&) override { return true; }
    bool Open(const char*) override { return true; }
    bool Write(const void*, std::size_t) override { return true; }
};
DiscardLog discardSink;


// Length of the longest prefix of text[0..length) that does not end inside a UTF-8 sequence.
std::size_t Utf8Boundary(const char* text, std::size_t length)
{
    std::size_t cut = length;
    std::size_t back = 0;
    while (cut > 0 && back < 4 && (static_cast<unsigned char>(text[cut - 1]) & 0xC0) == 0x80) {
        --cut;
        ++back;
    }
    if (cut == 0)
        return length;
    auto lead = static_cast<unsigned char>(text[cut - 1]);
    // For the bytes 61 E2 82, back is 1 and cut is 2: the lead E2 needs 3 bytes but only 2 are
    // there, so the result is 1 and just the 61 is kept.
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The last sequence is whole: keep everything; otherwise drop it.
    return need == back + 1 ? length : cut - 1;
}

}  // namespace

std::size_t FormatLogLine(char (&line)[kLogLineBuffer], const char* format, va_list args)
{
    // vsnprintf returns the length before truncation, so a value above kLogMaxMessage means the
    // text was cut. A negative result leaves only the line ending.
    int n = std::vsnprintf(line, kLogMaxMessage + 1, format, args);
    std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (length > kLogMaxMessage)
        length = Utf8Boundary(line, kLogMaxMessage);
    // length is at most 2045 here, so the line ending and the zero take indexes 2045 to 2047, the
    // last ones in the buffer.
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = '\0';
    return length;
}

ILog* GetLogSink(int kind)
{
    switch (kind) {
    case 0:
        if (!fileSink)
            fileSink = std::make_unique<CFileLog>();
        return fileSink.get();
    case 1:
        if (!mappingSink)
            mappingSink = std::make_unique<CFMappingLog>();
        return mappingSink.get();
    default:
        return nullptr;
    }
}

void InstallSharedMemoryLog()
{
    if (currentSink)
        return;
    ILog* sink = GetLogSink(1);
    sink->Open("");
    currentSink = sink;
    threshold = LOG_INFO;
}

void WriteLog(int level, const char* format, va_list args)
{
    // This comes before the level test, so even a trace line installs the sink.
    if (!currentSink) {
        if (defaultLogFile.empty()) {
            currentSink = &discardSink;
        } else {
            currentSink = GetLogSink(0);
            currentSink->Open(defaultLogFile.c_str());
        }
        threshold = 0;
    }
    if (level < threshold)
        return;
    char line[kLogLineBuffer];
    std::size_t length = FormatLogLine(line, format, args);
    if (level <= LOG_DEBUG)
        DebugOutput(line, length);
    else if (level <= LOG_ERROR)
        currentSink->Write(line, length);
}

#define QUORVEX_LOG_ENTRY(name, level)      \
    void name(const char* format, ...)      \
    {                                       \
        va_list args;                       \
        va_start(args, format);             \
        WriteLog(level, format, args);      \
        va_end(args);                       \
    }

QUORVEX_LOG_ENTRY(LogInfo, LOG_INFO)
QUORVEX_LOG_ENTRY(LogWarning, LOG_WARNING)
QUORVEX_LOG_ENTRY(LogError, LOG_ERROR)

void SetDefaultLogFile(std::string path)
{
    defaultLogFile = std::move(path);
}

void ResetLogStateForTesting()
{
    defaultLogFile = "DefaultLog.log";
    currentSink = nullptr;
    threshold = 0;
    fileSink.reset();
    mappingSink.reset();
}
