// The one failure type of the program: the text to show the user, and for a failed system
// call the call's name and its error number.
#pragma once

#include <string>
#include <utility>

enum class FailureKind {
    kMessage = 1,     // refused or failed; `message` is what the user reads
    kSystemCall = 4,  // a system call failed: `message` names it, `code` holds its error number
};

class SimpleException {
public:
    explicit SimpleException(std::string message_, FailureKind kind_ = FailureKind::kMessage)
        : kind(kind_), message(std::move(message_))
    {
    }
    static SimpleException SystemCall(std::string call, int error)
    {
        SimpleException e(std::move(call), FailureKind::kSystemCall);
        e.code = error;
        return e;
    }
    virtual ~SimpleException() = default;
    SimpleException(const SimpleException&) = default;
    SimpleException& operator=(const SimpleException&) = default;

    FailureKind kind;
    std::string message;
    int code = 0;
};

// The common failure: stop with a message the user reads as it stands.
[[noreturn]] inline void ThrowFailure(std::string message)
{
    throw SimpleException(std::move(message));
}
