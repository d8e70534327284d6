// How a conversion reports to the user: a progress fraction with a status text, and one
// failure type that carries the text to show.
#pragma once

#include <string>

class IProgressInfor {
public:
    virtual void SetFraction(float fraction) = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual ~IProgressInfor() = default;
};

// Maps the progress of one phase onto its own stretch of the bar; announced steps
// (AdvanceTo) never move the bar backwards.
class ProgressInforAssist : public IProgressInfor {
public:
    explicit ProgressInforAssist(IProgressInfor* target) : target(target) {}

    void SetFraction(float fraction) override;
    void SetText(const std::string& text) override;
    void AdvanceTo(float value, const std::string& text);

    // Closes a sector-driven phase: its end becomes the new start and the bar goes there.
    void EndPhase();

    float span = 0;
    float position = 0;
    IProgressInfor* target;
};

// One step's own 0-to-1 progress shown on a stretch [from, from + width] of an outer bar (which
// may be absent): the commit's flushes, writes and read-back each fill their part.
class ProgressStage : public IProgressInfor {
public:
    ProgressStage(IProgressInfor* outer, float from, float width) : outer(outer), from(from), width(width) {}
    void SetFraction(float fraction) override
    {
        if (outer && fraction >= 0.0f && fraction <= 1.0f)
            outer->SetFraction(from + fraction * width);
    }
    void SetText(const std::string& text) override
    {
        if (outer)
            outer->SetText(text);
    }

private:
    IProgressInfor* outer;
    float from;
    float width;
};

// The one failure of a conversion. kind 1: refused or failed with a message for the user;
// kind 4: a system call failed and `code` holds its error number.
class SimpleException {
public:
    SimpleException(std::string message, int kind) : kind(kind), message(std::move(message)) {}
    // An error number as the system gives it (unsigned, as a DWORD is), so that an int picks
    // the first constructor.
    SimpleException(std::string message, unsigned long code)
        : kind(4), message(std::move(message)), code(static_cast<int>(code)) {}
    virtual ~SimpleException() = default;
    SimpleException(const SimpleException&) = default;
    SimpleException& operator=(const SimpleException&) = default;

    int kind;
    std::string message;
    int code = 0;
};
