// The log calls every part of the program uses, and the sink interface behind them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

enum LogLevel : int {
    LOG_TRACE = 0,    // debug output only
    LOG_DEBUG = 1,    // debug output only
    LOG_INFO = 2,
    LOG_WARNING = 3,
    LOG_ERROR = 4,
};

// A destination for whole log lines.
class ILog {
public:
    virtual bool Open(const std::u16string& fileName) = 0;
    virtual bool Open(const char* fileName) = 0;
    virtual bool Write(const void* bytes, std::size_t count) = 0;
    virtual ~ILog() = default;
};

// Room for one formatted line: message text, "\r\n" and the terminating zero.
inline constexpr std::size_t kLogLineBuffer = 2048;
inline constexpr std::size_t kLogMaxMessage = kLogLineBuffer - 3;

// kind 0: the file sink (not opened); kind 1: the shared-memory sink; anything else: null.
ILog* GetLogSink(int kind);

// Makes the shared-memory sink the process's sink (threshold 2) unless a sink is installed.
void InstallSharedMemoryLog();

void WriteLog(int level, const char* format, va_list args);

// Where the file sink goes when the first line is logged without a sink installed: by default
// "DefaultLog.log" in the current folder. An empty path keeps no file: the lines are dropped
// (a command that only reads leaves nothing behind).
void SetDefaultLogFile(std::string path);

void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Builds the line a log call stores: the message cut to kLogMaxMessage bytes on a UTF-8
// character boundary, then "\r\n". Returns the line's length (no terminating zero counted).
std::size_t FormatLogLine(char (&line)[kLogLineBuffer], const char* format, va_list args);

// For tests and the process roles: forget the installed sink so the next call starts afresh.
void ResetLogStateForTesting();
