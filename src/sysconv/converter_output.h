// Where the converter's output goes: the wizard's text box, or a terminal.
#pragma once

#include <string>

class IConverterOutput {
public:
    // One read's worth of the converter's output as UTF-8 text, already cut to the job's limit.
    // Called on the reader thread, never after the runner has returned.
    virtual void AppendOutput(const std::string& text) = 0;
    virtual ~IConverterOutput() = default;
};
