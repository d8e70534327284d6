// The one failure type of the program: why it failed, the text to show the user, and for a
// failed system call the call's name and its error number.
#pragma once

#include <string>
#include <utility>

// Why a run stopped. A front end words a failure by its cause (the engine's catalogue of
// texts), never by comparing message texts.
enum class FailureCause {
    kRefused,              // refused or failed; `message` is what the user reads
    kCancelled,            // the user said no before the first write
    kRunningExecutable,    // the program runs from the volume it would write
    kSystemVolume,         // the volume holds the running system
    kPartitionFault,       // the partition's entry overlaps another or leaves the disk
    kVolumeBusy,           // mounted or held by a program, and not forced free
    kVolumeInUse,          // another conversion holds it
    kVolumeOpenFailed,     // it cannot be opened or measured; `code` holds the error number
    kOutOfMemory,
    kUnexpected,           // another library's exception, or one of no known type
    kSystemCall,           // a system call failed: `message` names it, `code` holds its error number
    kConverterNotStarted,  // the converter program could not be started; nothing ran
    kConverterMissing,     // the converter program is not there to start; nothing ran
};

class SimpleException {
public:
    explicit SimpleException(std::string message_, FailureCause cause_ = FailureCause::kRefused, int code_ = 0)
        : cause(cause_), message(std::move(message_)), code(code_)
    {
    }
    static SimpleException SystemCall(std::string call, int error)
    {
        return SimpleException(std::move(call), FailureCause::kSystemCall, error);
    }
    virtual ~SimpleException() = default;
    SimpleException(const SimpleException&) = default;
    SimpleException& operator=(const SimpleException&) = default;

    FailureCause cause;
    std::string message;
    int code = 0;
};

// The common failure: stop with a message the user reads as it stands.
[[noreturn]] inline void ThrowFailure(std::string message)
{
    throw SimpleException(std::move(message));
}
